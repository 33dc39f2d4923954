#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>

namespace vq::test {

// A sine burst as a complete 16-bit PCM WAV file: `frames` sample frames at `rate` Hz with
// `channels` channels.
QByteArray make_wav(int rate, int channels, int64_t frames, double freq_hz = 440.0);

// Encodes a sine burst with the ffmpeg program into the given container/codec (e.g. "mp3").
QByteArray make_encoded(const QString& format, int rate, int channels, double seconds);

// Writes `data` to `path`, creating folders; fails the current test on error.
void write_file(const QString& path, const QByteArray& data);
QByteArray read_file(const QString& path);

// Sets or clears the immutable flag of a file (chattr +i), which even root cannot remove or
// rename while it is set. False where the system or file system has no such flag.
bool set_immutable(const QString& path, bool immutable);

// The folder holding the test sources (VOXQUILL_TEST_DATA), for data files beside the tests.
QString test_data_dir();

}  // namespace vq::test
