/*
 * Makes audio and handles files for the tests. WAV clips are built byte by byte in memory, other
 * formats come from a run of ffmpeg, and the file helpers fail the test or return an empty result
 * on error.
 */
#include "test_util.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace vq::test {

namespace {
// WAV numbers are little-endian, low byte first: 0x0102 is written as 02 01.
void put_u16(QByteArray& b, uint16_t v) {
  b.append(char(v & 0xff)).append(char(v >> 8));
}
void put_u32(QByteArray& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff));
}
}  // namespace

QByteArray make_wav(int rate, int channels, int64_t frames, double freq_hz) {
  const uint32_t data_bytes = static_cast<uint32_t>(frames * channels * 2);
  QByteArray b;
  b.append("RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data chunk's header make 36.
  put_u32(b, 36 + data_bytes);
  b.append("WAVEfmt ");
  put_u32(b, 16);
  put_u16(b, 1);
  put_u16(b, static_cast<uint16_t>(channels));
  put_u32(b, static_cast<uint32_t>(rate));
  put_u32(b, static_cast<uint32_t>(rate * channels * 2));
  put_u16(b, static_cast<uint16_t>(channels * 2));
  put_u16(b, 16);
  b.append("data");
  put_u32(b, data_bytes);
  for (int64_t i = 0; i < frames; ++i) {
    // A peak of 8000 stays well inside the 16-bit range; the same sample goes to each channel.
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * freq_hz * double(i) / rate));
    for (int c = 0; c < channels; ++c) put_u16(b, static_cast<uint16_t>(v));
  }
  return b;
}

QByteArray make_encoded(const QString& format, int rate, int channels, double seconds) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("clip.") + format);
  QProcess p;
  p.start(QStringLiteral("ffmpeg"),
          {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
           QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
           QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-y"), out});
  p.waitForFinished(-1);
  // A failed run marks the test as failed but does not stop it. The bytes are read before the
  // temporary folder goes away on return.
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return read_file(out);
}

void write_file(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // ASSERT_TRUE returns from the function, which is why this helper has to return void.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

QByteArray read_file(const QString& path) {
  QFile f(path);
  // An unreadable file gives the same empty result as an empty one.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

QString test_data_dir() {
  return qEnvironmentVariable("VOXQUILL_TEST_DATA");
}

bool set_immutable(const QString& path, bool immutable) {
#ifdef Q_OS_LINUX
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Changes one bit of the flags just read, so the file's other attributes survive.
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // Setting this flag takes a privilege that ordinary users lack, so callers have to expect
    // false.
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
#else
  (void)path;
  (void)immutable;
  return false;
#endif
}

}  // namespace vq::test
