#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "tts/base_tts.h"

namespace vq::test {

// An in-process speech backend for tests: each call writes the next prepared audio file
// (cycling through them) and records the text it was asked to speak. It can be told to fail on
// one call.
class ScriptedBackend : public BaseTTS {
 public:
  explicit ScriptedBackend(QList<QByteArray> files, const BackendArgs& args = {});

  // One 48 kHz mono WAV clip per length, so that each decodes to exactly that many ms.
  static ScriptedBackend with_lengths_ms(const QList<int64_t>& lengths_ms);

  // Call number `call` (from 1) throws TtsError(message) instead of writing a file.
  void fail_on_call(int call, const QString& message = QStringLiteral("合成失败（测试）"));

  QString name() const override { return QStringLiteral("scripted"); }
  void tts_to_file(const QString& text, const QString& out_path) override;

  // Every text asked for, in order, the failing call included.
  const QStringList& texts() const { return texts_; }

 private:
  QList<QByteArray> files_;
  QStringList texts_;
  int fail_call_ = 0;
  QString fail_message_;
};

// `ms` milliseconds of a sine burst as a WAV file at `rate` Hz (whole frames, rounded down).
QByteArray wav_of_ms(int64_t ms, int rate = 48000, int channels = 1);

}  // namespace vq::test
