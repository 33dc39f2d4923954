// Runs the real voxquill-cli once from a benchmark that serves the services' fakes in its own
// event loop. The program's cache and keys stay inside `work`, its output goes to
// work/cli.log. Returns the wall seconds, or nothing when the program failed (the log says why).
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdio>
#include <optional>

namespace bench {

inline std::optional<double> run_cli(const QString& work, const QStringList& arguments,
                                     const QList<std::pair<QString, QString>>& endpoints) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : endpoints) env.insert(name, value);
  env.insert(QStringLiteral("VOXQUILL_CACHE_DIR"), QDir(work).filePath(QStringLiteral("cache")));
  env.insert(QStringLiteral("VOXQUILL_KEY_DIR"), QDir(work).filePath(QStringLiteral("keys")));
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(work);
  p.setProcessChannelMode(QProcess::MergedChannels);
  const QString log = QDir(work).filePath(QStringLiteral("cli.log"));
  p.setStandardOutputFile(log);
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QElapsedTimer timer;
  timer.start();
  p.start(QStringLiteral(VOXQUILL_CLI_PATH), arguments);
  loop.exec();
  const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "voxquill-cli failed; see %s\n", qPrintable(log));
    return std::nullopt;
  }
  return seconds;
}

}  // namespace bench
