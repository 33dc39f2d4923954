// Roles benchmark: the real voxquill-cli narrates a dialogue script of N lines spoken by five
// roles, three on Volcengine and two on Baidu, through the tests' local fakes of both services
// (each answer after L ms), at --concurrency 4; then the same lines without role names with one
// Volcengine voice. Each run starts from an empty clip cache and is a child process of its own.
//
//   roles [--lines N] [--latency-ms L]
//
// Prints per run the wall time and the requests each service answered, and the time ratio of
// the role run to the one-voice run.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "cli_child.h"
#include "fakes/baidu_fake.h"
#include "fakes/volcengine_fake.h"

namespace {

struct Role {
  const char* name;
  const char* voice;  // backend:voice
};
constexpr Role kRoles[] = {{"旁白", "volcengine:BV001_streaming"},
                           {"小明", "volcengine:BV002_streaming"},
                           {"老王", "volcengine:BV700_streaming"},
                           {"小红", "baidu:4"},
                           {"阿姨", "baidu:3"}};

struct Figures {
  double seconds = 0;
  long long volcengine = 0;
  long long baidu = 0;
};

void write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
}

// The script with role names (`named`) or the same lines without them.
QByteArray script(int lines, bool named) {
  QByteArray out;
  for (int i = 0; i < lines; ++i) {
    const Role& role = kRoles[i % std::size(kRoles)];
    if (named) out += QByteArray(role.name) + "：";
    out += QStringLiteral("第%1句，我们明天一起去公园散步吧。\n").arg(i).toUtf8();
  }
  return out;
}

// Runs the CLI once while this process serves both fakes; prints "seconds volc baidu".
int run_child(const QString& work, const QStringList& extra, int latency) {
  vq::fake::VolcengineFake volcengine{QStringLiteral("app-1"), QStringLiteral("tok-1")};
  volcengine.voices.append(QStringLiteral("BV002_streaming"));
  volcengine.server.latency_ms = latency;
  vq::fake::BaiduFake baidu{QStringLiteral("ak-1"), QStringLiteral("sk-1")};
  baidu.server.latency_ms = latency;
  const std::optional<double> seconds =
      bench::run_cli(work,
                     QStringList{QDir(work).filePath(QStringLiteral("script.txt")),
                                 QStringLiteral("-o"), QDir(work).filePath(QStringLiteral("out")),
                                 QStringLiteral("--concurrency"), QStringLiteral("4")} +
                         extra,
                     {{QStringLiteral("VOXQUILL_VOLCENGINE_ENDPOINT"), volcengine.endpoint()},
                      {QStringLiteral("VOXQUILL_BAIDU_TOKEN_URL"), baidu.token_url()},
                      {QStringLiteral("VOXQUILL_BAIDU_TTS_URL"), baidu.tts_url()}});
  if (!seconds) return 1;
  std::printf("%.2f %lld %lld\n", *seconds,
              static_cast<long long>(volcengine.server.requests.size()),
              static_cast<long long>(baidu.syntheses.size()));
  return 0;
}

Figures run(const QString& self, const QString& work, const QStringList& extra, int latency) {
  QProcess child;
  child.start(self, QStringList{QStringLiteral("--child"), work, QString::number(latency)} + extra);
  child.waitForFinished(-1);
  const QStringList f = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(u' ');
  if (child.exitCode() != 0 || f.size() != 3) {
    std::fprintf(stderr, "run failed: %s\n", child.readAllStandardError().constData());
    QFile log(QDir(work).filePath(QStringLiteral("cli.log")));
    if (log.open(QIODevice::ReadOnly)) std::fprintf(stderr, "%s\n", log.readAll().constData());
    std::exit(1);
  }
  return {f[0].toDouble(), f[1].toLongLong(), f[2].toLongLong()};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 4 && args[1] == u"--child") {
    return run_child(args[2], args.mid(4), args[3].toInt());
  }
  int lines = 2000;
  int latency = 100;
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == u"--lines") lines = args[i + 1].toInt();
    if (args[i] == u"--latency-ms") latency = args[i + 1].toInt();
  }

  const QByteArray config = R"({"volcengine": {"app_id": "app-1", "access_token": "tok-1",
                                               "voice_type": "BV001_streaming"},
                                "baidu": {"app_id": "1", "api_key": "ak-1",
                                          "secret_key": "sk-1"}})";
  QTemporaryDir roles_dir;
  QTemporaryDir plain_dir;
  write_file(roles_dir.filePath(QStringLiteral("script.txt")), script(lines, true));
  write_file(plain_dir.filePath(QStringLiteral("script.txt")), script(lines, false));
  QByteArray table;
  for (const Role& role : kRoles) table += QByteArray(role.name) + "=" + role.voice + "\n";
  write_file(roles_dir.filePath(QStringLiteral("roles.txt")), table);
  for (const QTemporaryDir* dir : {&roles_dir, &plain_dir}) {
    write_file(dir->filePath(QStringLiteral("config.json")), config);
  }

  std::printf("%d lines, 5 roles on 2 services, %d ms per request, 4 in flight\n", lines, latency);
  std::printf("%-36s %9s %11s %9s\n", "run", "time_s", "volcengine", "baidu");
  const QString self = app.applicationFilePath();
  const Figures plain = run(self, plain_dir.path(), {}, latency);
  std::printf("%-36s %9.1f %11lld %9lld\n", "one voice (Volcengine)", plain.seconds,
              plain.volcengine, plain.baidu);
  const Figures roles =
      run(self, roles_dir.path(),
          {QStringLiteral("--roles"), roles_dir.filePath(QStringLiteral("roles.txt"))}, latency);
  std::printf("%-36s %9.1f %11lld %9lld\n", "5 roles (3 Volcengine, 2 Baidu)", roles.seconds,
              roles.volcengine, roles.baidu);
  std::printf("requests of the role run: %lld for %d lines\n", roles.volcengine + roles.baidu,
              lines);
  std::printf("time ratio roles/one voice: %.2f\n", roles.seconds / plain.seconds);
  return 0;
}
