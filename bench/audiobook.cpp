// Audiobook benchmark: the real voxquill-cli narrates a book of N sentences in C chapters
// through a local Volcengine fake (each answer after L ms, 4 requests in flight), as MP3 only,
// as MP3 + read-along EPUB, as MP3 + M4B + chapter files + loudness and as all of these with
// the read-along EPUB, each from an empty clip cache; then the same book is exported again
// from the cache with other audiobook settings, and once more with the read-along. Every run is
// a child process of its own, so that its peak memory is its own.
//
//   audiobook [--sentences N] [--chapters C] [--latency-ms L]
//
// Prints per run the wall time, the requests the fake answered and the program's peak memory,
// the time ratio of the full run to the MP3-only one, and what the read-along adds to each run
// in time and in bytes.
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "cli_child.h"
#include "fakes/volcengine_fake.h"

namespace {

struct Figures {
  double seconds = 0;
  long long requests = 0;
  double peak_mib = 0;
};

void write_book(const QString& path, int sentences, int chapters) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("书名：基准之书\n作者：测试\n");
  const int per_chapter = std::max(1, sentences / std::max(1, chapters));
  for (int i = 0; i < sentences; ++i) {
    if (i % per_chapter == 0 && i / per_chapter < chapters) {
      f.write(QStringLiteral("第%1章 风起云涌\n").arg(i / per_chapter + 1).toUtf8());
    }
    f.write(QStringLiteral("这是第%1句，今天天气很好，我们去公园散步吧。\n").arg(i).toUtf8());
  }
}

// Runs the CLI once while this process serves the fake; prints "seconds requests peak_kib".
int run_child(const QString& work, const QStringList& extra, int latency) {
  vq::fake::VolcengineFake fake{QStringLiteral("app-1"), QStringLiteral("tok-1")};
  fake.server.latency_ms = latency;
  const std::optional<double> seconds =
      bench::run_cli(work,
                     QStringList{QDir(work).filePath(QStringLiteral("book/book.txt")),
                                 QStringLiteral("-o"), QDir(work).filePath(QStringLiteral("out")),
                                 QStringLiteral("--concurrency"), QStringLiteral("4")} +
                         extra,
                     {{QStringLiteral("VOXQUILL_VOLCENGINE_ENDPOINT"), fake.endpoint()}});
  if (!seconds) return 1;
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  std::printf("%.2f %lld %ld\n", *seconds, static_cast<long long>(fake.server.requests.size()),
              usage.ru_maxrss);
  return 0;
}

Figures run(const QString& self, const QString& work, const QStringList& extra, int latency) {
  QProcess child;
  child.start(self, QStringList{QStringLiteral("--child"), work, QString::number(latency)} + extra);
  child.waitForFinished(-1);
  const QStringList f = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(u' ');
  if (child.exitCode() != 0 || f.size() != 3) {
    std::fprintf(stderr, "run failed: %s\n", child.readAllStandardError().constData());
    std::exit(1);
  }
  return {f[0].toDouble(), f[1].toLongLong(), f[2].toDouble() / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 4 && args[1] == u"--child") {
    return run_child(args[2], args.mid(4), args[3].toInt());
  }
  int sentences = 10000;
  int chapters = 40;
  int latency = 20;
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == u"--sentences") sentences = args[i + 1].toInt();
    if (args[i] == u"--chapters") chapters = args[i + 1].toInt();
    if (args[i] == u"--latency-ms") latency = args[i + 1].toInt();
  }

  QTemporaryDir plain_dir;
  QTemporaryDir full_dir;
  QTemporaryDir plain_ra_dir;
  QTemporaryDir full_ra_dir;
  for (const QTemporaryDir* dir : {&plain_dir, &full_dir, &plain_ra_dir, &full_ra_dir}) {
    write_book(dir->filePath(QStringLiteral("book/book.txt")), sentences, chapters);
    QFile config(dir->filePath(QStringLiteral("config.json")));
    config.open(QIODevice::WriteOnly);
    config.write(R"({"volcengine": {"app_id": "app-1", "access_token": "tok-1",
                                    "voice_type": "BV001_streaming"}})");
  }
  const QStringList full{QStringLiteral("--m4b"), QStringLiteral("--split-chapters"),
                         QStringLiteral("--loudness"), QStringLiteral("-16")};
  const QStringList reexport{QStringLiteral("--m4b"),      QStringLiteral("--m4b-bitrate"),
                             QStringLiteral("96"),         QStringLiteral("--split-chapters"),
                             QStringLiteral("--loudness"), QStringLiteral("-18")};

  std::printf("%d sentences, %d chapters, %d ms per request, 4 in flight\n", sentences, chapters,
              latency);
  std::printf("%-44s %9s %9s %9s\n", "run", "time_s", "requests", "peak_MiB");
  const QString self = app.applicationFilePath();
  const Figures plain = run(self, plain_dir.path(), {}, latency);
  std::printf("%-44s %9.1f %9lld %9.1f\n", "MP3 only", plain.seconds, plain.requests,
              plain.peak_mib);
  const Figures book = run(self, full_dir.path(), full, latency);
  std::printf("%-44s %9.1f %9lld %9.1f\n", "MP3 + M4B + chapter files + loudness -16", book.seconds,
              book.requests, book.peak_mib);
  const Figures again = run(self, full_dir.path(), reexport, latency);
  std::printf("%-44s %9.1f %9lld %9.1f\n", "re-export from the cache (96k, -18 LUFS)",
              again.seconds, again.requests, again.peak_mib);
  std::printf("time ratio full/MP3 only: %.2f\n", book.seconds / plain.seconds);

  // The read-along EPUB beside each: the time it adds, and its size against the MP3's.
  const QStringList read_along{QStringLiteral("--read-along")};
  const Figures plain_ra = run(self, plain_ra_dir.path(), read_along, latency);
  std::printf("%-44s %9.1f %9lld %9.1f\n", "MP3 + read-along EPUB", plain_ra.seconds,
              plain_ra.requests, plain_ra.peak_mib);
  const Figures book_ra = run(self, full_ra_dir.path(), full + read_along, latency);
  std::printf("%-44s %9.1f %9lld %9.1f\n", "full + read-along EPUB", book_ra.seconds,
              book_ra.requests, book_ra.peak_mib);
  const Figures again_ra = run(self, full_ra_dir.path(), reexport + read_along, latency);
  std::printf("%-44s %9.1f %9lld %9.1f\n", "re-export + read-along EPUB", again_ra.seconds,
              again_ra.requests, again_ra.peak_mib);
  const auto size_of = [](const QTemporaryDir& dir, const char* name) {
    return static_cast<double>(
        QFileInfo(dir.filePath(QStringLiteral("out/") + QLatin1String(name))).size());
  };
  std::printf("read-along time added: MP3 only %+.1f%%, full %+.1f%%, re-export %+.1f%%\n",
              100.0 * (plain_ra.seconds / plain.seconds - 1),
              100.0 * (book_ra.seconds / book.seconds - 1),
              100.0 * (again_ra.seconds / again.seconds - 1));
  std::printf("read-along EPUB: %.1f MiB (MP3 %.1f MiB)\n",
              size_of(full_ra_dir, "book.readalong.epub") / 1048576.0,
              size_of(full_ra_dir, "book.mp3") / 1048576.0);
  return 0;
}
