// Service benchmark: the real voxquill-cli narrating through a local Volcengine fake whose every
// answer takes a round trip of latency (300 ms by default, as a real service's).
//
//   1. Concurrency: N sentences at --concurrency 1, 4, 8, 16 without the clip cache. Prints the
//      time, the speed-up over one request in flight, and whether the MP3 and the SRT equal those
//      of the first run byte for byte.
//   2. What re-running costs, with the clip cache: the requests of a first run, of a run killed
//      half-way and run again, of an unchanged re-run, and of a re-run after one sentence changed.
//
//   service_runs [--sentences N] [--latency-ms L]
#include <csignal>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "fakes/volcengine_fake.h"

namespace {

struct Bench {
  QTemporaryDir dir;
  vq::fake::VolcengineFake fake{QStringLiteral("app-1"), QStringLiteral("tok-1")};

  Bench() {
    QFile config(dir.filePath(QStringLiteral("config.json")));
    config.open(QIODevice::WriteOnly);
    config.write(R"({"volcengine": {"app_id": "app-1", "access_token": "tok-1",
                                    "voice_type": "BV001_streaming"}})");
  }

  void write_script(int sentences, int changed = -1) {
    QFile f(dir.filePath(QStringLiteral("book/book.txt")));
    QDir().mkpath(QFileInfo(f).path());
    f.open(QIODevice::WriteOnly);
    for (int i = 1; i <= sentences; ++i) {
      const QString line = i == changed ? QStringLiteral("这一句改过了，第%1句。\n")
                                        : QStringLiteral("这是第%1句，今天天气很好。\n");
      f.write(line.arg(i).toUtf8());
    }
  }

  // Runs the CLI to its end while this thread serves the fake; with `kill_after` requests, the
  // program is killed at that request. Returns the milliseconds taken.
  qint64 run(const QStringList& extra, int kill_after = -1) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VOXQUILL_VOLCENGINE_ENDPOINT"), fake.endpoint());
    env.insert(QStringLiteral("VOXQUILL_CACHE_DIR"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("VOXQUILL_KEY_DIR"), dir.filePath(QStringLiteral("keys")));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    const qsizetype start = fake.server.requests.size();
    fake.audio_for = [&](const QString&) {
      if (kill_after >= 0 && fake.server.requests.size() - start >= kill_after) p.kill();
      return vq::fake::default_mp3();
    };
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral(VOXQUILL_CLI_PATH),
            QStringList{dir.filePath(QStringLiteral("book")), QStringLiteral("-o"),
                        dir.filePath(QStringLiteral("out"))} +
                extra);
    loop.exec();
    const qint64 ms = timer.elapsed();
    if (kill_after < 0 && (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)) {
      std::fprintf(stderr, "voxquill-cli failed:\n%s\n", p.readAll().constData());
      std::exit(1);
    }
    return ms;
  }

  QByteArray outputs_digest() {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const char* name : {"out/book.mp3", "out/book.srt"}) {
      QFile f(dir.filePath(QString::fromLatin1(name)));
      f.open(QIODevice::ReadOnly);
      hash.addData(f.readAll());
    }
    return hash.result();
  }

  qsizetype requests_since(qsizetype mark) const { return fake.server.requests.size() - mark; }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  int sentences = 1000;
  int latency = 300;
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == u"--sentences") sentences = args[i + 1].toInt();
    if (args[i] == u"--latency-ms") latency = args[i + 1].toInt();
  }

  Bench b;
  b.fake.server.latency_ms = latency;
  b.write_script(sentences);

  std::printf("%d sentences, %d ms per request\n", sentences, latency);
  std::printf("%12s %10s %10s %10s %10s\n", "concurrency", "time_s", "speed-up", "per_req_ms",
              "identical");
  double first_ms = 0;
  QByteArray first_digest;
  for (int n : {1, 4, 8, 16}) {
    const double ms = static_cast<double>(
        b.run({QStringLiteral("--no-cache"), QStringLiteral("--concurrency"), QString::number(n)}));
    const QByteArray digest = b.outputs_digest();
    if (n == 1) {
      first_ms = ms;
      first_digest = digest;
    }
    std::printf("%12d %10.1f %10.2f %10.1f %10s\n", n, ms / 1000, first_ms / ms, ms / sentences,
                digest == first_digest ? "yes" : "NO");
  }

  std::printf("\nrequests paid, with the clip cache (--concurrency 4):\n");
  const QStringList four{QStringLiteral("--concurrency"), QStringLiteral("4")};
  qsizetype mark = b.fake.server.requests.size();
  b.run(four, sentences / 2);
  const qsizetype killed = b.requests_since(mark);
  mark = b.fake.server.requests.size();
  b.run(four);
  std::printf("%-36s %8lld\n", "killed half-way", static_cast<long long>(killed));
  std::printf("%-36s %8lld\n", "run again after the kill",
              static_cast<long long>(b.requests_since(mark)));
  mark = b.fake.server.requests.size();
  b.run(four);
  std::printf("%-36s %8lld\n", "unchanged re-run", static_cast<long long>(b.requests_since(mark)));
  b.write_script(sentences, sentences / 3);
  mark = b.fake.server.requests.size();
  b.run(four);
  std::printf("%-36s %8lld\n", "re-run after one sentence changed",
              static_cast<long long>(b.requests_since(mark)));
  return 0;
}
