#include "audio/launcher.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vq {

namespace {

QString resolve_program(const QString& program) {
  if (program.contains(u'/') || program.contains(u'\\')) {
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
  }
  return QStandardPaths::findExecutable(program);
}

}  // namespace

ProcessResult run_process(const QString& program, const QStringList& arguments, int timeout_ms) {
  const QString resolved = resolve_program(program);
  if (resolved.isEmpty()) {
    throw ProgramNotFound(QStringLiteral("未找到程序 %1，请确认已安装并在 PATH 中。").arg(program));
  }
  QProcess process;
  prepare_child_process(process);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(resolved, arguments, QIODevice::ReadOnly);
  if (!process.waitForStarted(-1)) {
    throw ProcessError(QStringLiteral("无法启动 %1：%2").arg(program, process.errorString()));
  }
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished(-1);
    throw ProcessError(QStringLiteral("%1 运行超时").arg(program));
  }
  ProcessResult result;
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  result.exit_code = process.exitCode();
  result.std_out = process.readAllStandardOutput();
  result.std_err = process.readAllStandardError();
  return result;
}

bool ffmpeg_exists() {
  try {
    run_process(QStringLiteral("ffmpeg"), {QStringLiteral("-version")});
    return true;
  } catch (const ProgramNotFound&) {
    return false;
  }
}

QString tail_lines(const QByteArray& output, int max_lines) {
  QStringList lines;
  for (const QString& line :
       QString::fromUtf8(output).split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
    if (!line.trimmed().isEmpty()) lines.append(line.trimmed());
  }
  if (lines.size() > max_lines) lines = lines.mid(lines.size() - max_lines);
  return lines.join(u'\n');
}

}  // namespace vq
