#pragma once

// Helpers shared by the tests of the WebSocket speech services.

#include <gtest/gtest.h>
#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

#include "audio/audio_clip.h"
#include "text/srt.h"

namespace vq::test {

// Sets (or with no value, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<QString>& value)
      : name_(name),
        old_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
    if (value) {
      qputenv(name, value->toUtf8());
    } else {
      qunsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      qputenv(name_, *old_);
    } else {
      qunsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<QByteArray> old_;
};

// Runs `work` on a plain thread, as the batch worker does, while this thread's event loop keeps
// the fake servers answering. Rethrows what `work` threw.
inline void run_on_worker(const std::function<void()>& work) {
  QEventLoop loop;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

// Collects every Qt log message while it lives.
class QtLogCapture {
 public:
  QtLogCapture() { previous_ = qInstallMessageHandler(&QtLogCapture::handle); }
  ~QtLogCapture() { qInstallMessageHandler(previous_); }
  static QStringList& lines() {
    static QStringList all;
    return all;
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    lines().append(message);
  }
  QtMessageHandler previous_ = nullptr;
};

// The cues of an SRT file: number, start and end in ms, text.
inline QList<SrtEntry> read_srt(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  static const QRegularExpression cue_re(
      QStringLiteral("(\\d+)\\n(\\d\\d):(\\d\\d):(\\d\\d),(\\d{3}) --> "
                     "(\\d\\d):(\\d\\d):(\\d\\d),(\\d{3})\\n(.*)"));
  QList<SrtEntry> cues;
  const QString text =
      QString::fromUtf8(file.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (const QString& block : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
    const auto m = cue_re.match(block.trimmed());
    if (!m.hasMatch()) continue;
    auto ms = [&](int first) {
      return ((m.captured(first).toLongLong() * 60 + m.captured(first + 1).toLongLong()) * 60 +
              m.captured(first + 2).toLongLong()) *
                 1000 +
             m.captured(first + 3).toLongLong();
    };
    cues.append(SrtEntry{m.captured(1).toInt(), ms(2), ms(6), m.captured(10)});
  }
  return cues;
}

// Checks a narration built from `sentences`, each spoken as `clip_ms` of audio followed by
// `pause_ms` of silence: one cue per sentence in order, each as long as its clip, and an MP3
// exactly as long as all clips and pauses.
inline void expect_narration(const QString& mp3_path, const QString& srt_path,
                             const QStringList& sentences, int64_t clip_ms, int64_t pause_ms) {
  const QList<SrtEntry> cues = read_srt(srt_path);
  ASSERT_EQ(cues.size(), sentences.size());
  for (qsizetype i = 0; i < cues.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cues[i].idx, i + 1);
    EXPECT_EQ(cues[i].text, sentences[i]);
    EXPECT_EQ(cues[i].start_ms, int64_t(i) * (clip_ms + pause_ms));
    EXPECT_EQ(cues[i].end_ms - cues[i].start_ms, clip_ms);
  }
  EXPECT_EQ(decode_file(mp3_path).length_ms(), int64_t(sentences.size()) * (clip_ms + pause_ms));
}

}  // namespace vq::test
