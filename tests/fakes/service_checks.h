#pragma once

// Helpers shared by the tests of the speech services: environment control, log capture,
// failure capture and the narration check against what a fake served.

#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "audio/audio_clip.h"
#include "fake_http_server.h"
#include "refusal_kind.h"
#include "support/test_util.h"
#include "text/segmentation.h"
#include "text/srt.h"
#include "tts/base_tts.h"
#include "tts/synthesis.h"

namespace vq::test {

// Sets or clears environment variables for one scope and puts the old values back after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        qputenv(it->first.constData(), *it->second);
      } else {
        qunsetenv(it->first.constData());
      }
    }
  }
  void set(const char* name, const QString& value) {
    save(name);
    qputenv(name, value.toUtf8());
  }
  void unset(const char* name) {
    save(name);
    qunsetenv(name);
  }

 private:
  void save(const char* name) {
    std::optional<QByteArray> old;
    if (qEnvironmentVariableIsSet(name)) old = qgetenv(name);
    saved_.emplace_back(QByteArray(name), std::move(old));
  }
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

// Collects every Qt log line written while it lives.
class LogCapture {
 public:
  LogCapture() {
    lines_ = &lines;
    previous_ = qInstallMessageHandler(&LogCapture::collect);
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    lines_ = nullptr;
  }
  QStringList lines;

 private:
  static void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (lines_) lines_->append(message);
  }
  static inline QStringList* lines_ = nullptr;
  QtMessageHandler previous_ = nullptr;
};

// The message of the error that `call` throws, or "(no error)".
// Gives one failure row the short request time-out when one of its canned replies never
// answers. Rows whose server does answer keep the normal time-out, so a busy machine cannot make
// them fail.
inline void short_timeout_if_silent(ScopedEnv& env,
                                    std::initializer_list<std::optional<fake::HttpReply>> replies) {
  for (const auto& reply : replies) {
    if (reply && reply->delivery == fake::HttpReply::Delivery::NeverAnswer) {
      env.set("VOXQUILL_HTTP_TIMEOUT_MS", QStringLiteral("300"));
      return;
    }
  }
}

inline QString failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.message();
  }
  return QStringLiteral("(no error)");
}

inline void expect_no_secret(const QStringList& texts, const QStringList& secrets) {
  for (const QString& text : texts) {
    for (const QString& secret : secrets) {
      EXPECT_FALSE(text.contains(secret)) << "a secret shows in: " << text.toStdString();
    }
  }
}

// Narrates a TXT file of twenty sentences, one per line, through `backend` as a run does for one
// file (segmentation, timed synthesis with the default pause, MP3 export, SRT) into `dir`, then
// checks that each cue lies exactly on the clip the service served for it and that the MP3 is
// as long as clips and pauses together. `served` is the fake's list of served clips, empty
// before the call and filled during it.
inline void expect_narration_follows(BaseTTS& backend, const QList<QByteArray>& served,
                                     const QString& dir) {
  QByteArray script;
  for (int i = 1; i <= 20; ++i)
    script += QStringLiteral("这是第%1句话，天色已晚。\n").arg(i).toUtf8();
  const QString txt = dir + QStringLiteral("/script.txt");
  write_file(txt, script);
  const QStringList sentences = sentences_from_txt(txt);
  ASSERT_EQ(sentences.size(), 20);

  constexpr int64_t kPauseMs = 200;
  const auto [narration, cues] = synthesize_with_srt(backend, sentences, kPauseMs);
  const QString mp3 = dir + QStringLiteral("/script.mp3");
  const QString srt = dir + QStringLiteral("/script.srt");
  export_mp3(narration, mp3);
  build_srt(cues, srt);

  const QList<QByteArray>& clips = served;
  ASSERT_EQ(clips.size(), sentences.size());
  ASSERT_EQ(cues.size(), sentences.size());
  QFile file(srt);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString srt_text = QString::fromUtf8(file.readAll());
  const QString nl = platform_line_end();
  EXPECT_EQ(srt_text.count(QStringLiteral(" --> ")), sentences.size());
  int64_t cursor = 0;
  for (qsizetype i = 0; i < sentences.size(); ++i) {
    const int64_t length = decode_bytes(clips[i]).length_ms();
    EXPECT_EQ(cues[i], (SrtEntry{int(i + 1), cursor, cursor + length, sentences[i]}));
    const QString block = QString::number(i + 1) + nl + ms_to_srt_time(cursor) +
                          QStringLiteral(" --> ") + ms_to_srt_time(cursor + length) + nl +
                          sentences[i] + nl;
    EXPECT_TRUE(srt_text.contains(block)) << block.toStdString();
    cursor += length + kPauseMs;
  }
  EXPECT_EQ(decode_file(mp3).length_ms(), cursor);
}

}  // namespace vq::test

// Readable QString values in assertion failures.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
