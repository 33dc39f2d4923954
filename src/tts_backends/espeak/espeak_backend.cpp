#include "espeak_backend.h"

#include <espeak-ng/speak_lib.h>
#include <QByteArray>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vq {

namespace {

// libespeak-ng keeps one global synthesizer: calls are serialised and it is set up once.
std::mutex g_espeak_mutex;
int g_sample_rate = 0;

// What the synthesizer hands back for one text: its samples and, in order, the events that
// mark where each word starts and where clauses end.
struct Capture {
  struct Mark {
    bool word = false;       // a word starts here; else a clause or the message ends
    int text_position = 0;   // characters from the start of the text, from 1
    int length = 0;          // the word's characters
    int audio_position = 0;  // ms into the audio
  };
  std::vector<short> samples;
  std::vector<Mark> marks;
};

int on_samples(short* wav, int count, espeak_EVENT* events) {
  if (!events || !events->user_data) return 0;
  auto* capture = static_cast<Capture*>(events->user_data);
  if (wav && count > 0) capture->samples.insert(capture->samples.end(), wav, wav + count);
  for (const espeak_EVENT* e = events; e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    if (e->type == espeakEVENT_WORD) {
      capture->marks.push_back({true, e->text_position, e->length, e->audio_position});
    } else if (e->type == espeakEVENT_END || e->type == espeakEVENT_MSG_TERMINATED) {
      capture->marks.push_back({false, 0, 0, e->audio_position});
    }
  }
  return 0;
}

// The words of `text` from the word events: each runs from its start to the next mark, its
// characters (from 1) turned into UTF-16 indices of `text`.
ServiceWords words_of(const QString& text, const std::vector<Capture::Mark>& marks,
                      int64_t length_ms) {
  std::vector<qsizetype> unit_of;  // character -> UTF-16 index, one past the end included
  for (qsizetype i = 0; i < text.size(); ++i) {
    unit_of.push_back(i);
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
  }
  unit_of.push_back(text.size());
  ServiceWords words;
  for (size_t i = 0; i < marks.size(); ++i) {
    const Capture::Mark& m = marks[i];
    if (!m.word) continue;
    const int64_t begin = m.text_position - 1;
    const int64_t end = begin + m.length;
    // The voice marks some punctuation as a word of no characters: nothing to show, and its
    // time still ends the word before.
    if (m.length == 0) continue;
    if (begin < 0 || m.length < 0 || end >= static_cast<int64_t>(unit_of.size())) return {};
    const qsizetype from = unit_of[static_cast<size_t>(begin)];
    const qsizetype to = unit_of[static_cast<size_t>(end)];
    // A word the voice cannot read is spelt out, one event per letter at the same place: one
    // word all the same, lasting until something else starts.
    size_t after = i + 1;
    while (after < marks.size() && marks[after].word &&
           marks[after].text_position == m.text_position) {
      ++after;
    }
    const int64_t next = after < marks.size() ? marks[after].audio_position : length_ms;
    i = after - 1;
    if (!words.empty() && from < words.back().end) {
      // A number read as several words is marked again inside its digits: one word all the
      // same, lasting until the next.
      ServiceWord& last = words.back();
      last.end = std::max(last.end, to);
      last.text = text.mid(last.begin, last.end - last.begin);
      last.end_ms = std::max<int64_t>(last.end_ms, next);
      continue;
    }
    words.push_back({text.mid(from, to - from), m.audio_position,
                     std::max<int64_t>(next, m.audio_position), from, to});
  }
  return words;
}

int scaled(const QString& text, double base, double lo, double hi) {
  const auto v = read_rate_float(text);
  if (!v) return static_cast<int>(base);
  return static_cast<int>(std::lround(std::clamp(base * (1.0 + *v / 100.0), lo, hi)));
}

void put_le(QByteArray& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

QByteArray wav_bytes(const std::vector<short>& samples, int rate) {
  const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
  QByteArray b;
  b.reserve(static_cast<qsizetype>(44 + data_bytes));
  b.append("RIFF");
  put_le(b, 36 + data_bytes, 4);
  b.append("WAVEfmt ");
  put_le(b, 16, 4);
  put_le(b, 1, 2);  // PCM
  put_le(b, 1, 2);  // mono
  put_le(b, static_cast<uint32_t>(rate), 4);
  put_le(b, static_cast<uint32_t>(rate * 2), 4);
  put_le(b, 2, 2);
  put_le(b, 16, 2);
  b.append("data");
  put_le(b, data_bytes, 4);
  b.append(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(data_bytes));
  return b;
}

}  // namespace

EspeakBackend::EspeakBackend(const BackendArgs& args)
    : BaseTTS(QStringLiteral("EspeakBackend"), args, {}, QStringLiteral("cmn")) {
  if (!voice || voice->trimmed().isEmpty()) voice = QStringLiteral("cmn");
}

int EspeakBackend::words_per_minute() const {
  return scaled(rate, 175, 80, 450);
}
int EspeakBackend::amplitude() const {
  return scaled(volume, 100, 0, 200);
}

QMap<QString, QString> EspeakBackend::audio_identity() const {
  return {{QStringLiteral("voice"), voice->trimmed()},
          {QStringLiteral("words_per_minute"), QString::number(words_per_minute())},
          {QStringLiteral("amplitude"), QString::number(amplitude())}};
}

void EspeakBackend::tts_to_file(const QString& text, const QString& out_path) {
  ServiceWords ignored;
  tts_to_file_timed(text, out_path, ignored);
}

void EspeakBackend::tts_to_file_timed(const QString& text, const QString& out_path,
                                      ServiceWords& words) {
  words.clear();
  Capture capture;
  int rate_hz = 0;
  {
    std::lock_guard lock(g_espeak_mutex);
    if (g_sample_rate <= 0) {
      g_sample_rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
      if (g_sample_rate <= 0) {
        g_sample_rate = 0;
        throw TtsError(QStringLiteral("eSpeak 初始化失败：找不到 espeak-ng 语音数据"));
      }
      espeak_SetSynthCallback(&on_samples);
    }
    rate_hz = g_sample_rate;
    const QByteArray voice_name = voice->trimmed().toUtf8();
    if (espeak_SetVoiceByName(voice_name.constData()) != EE_OK) {
      throw TtsError(QStringLiteral("eSpeak 不支持音色：%1").arg(*voice));
    }
    espeak_SetParameter(espeakRATE, words_per_minute(), 0);
    espeak_SetParameter(espeakVOLUME, amplitude(), 0);
    const QByteArray utf8 = text.toUtf8();
    const espeak_ERROR err = espeak_Synth(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0,
                                          POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &capture);
    if (err != EE_OK) throw TtsError(QStringLiteral("eSpeak 合成失败（错误 %1）").arg(int(err)));
  }
  QSaveFile file(out_path);
  if (!file.open(QIODevice::WriteOnly) || file.write(wav_bytes(capture.samples, rate_hz)) < 0 ||
      !file.commit()) {
    throw TtsError(QStringLiteral("eSpeak 无法写入 %1：%2").arg(out_path, file.errorString()));
  }
  const int64_t length_ms =
      rate_hz > 0 ? static_cast<int64_t>(capture.samples.size()) * 1000 / rate_hz : 0;
  words = words_of(text, capture.marks, length_ms);
}

VOXQUILL_BACKEND_CLASS(EspeakBackend)

}  // namespace vq
