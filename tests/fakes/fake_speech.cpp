/*
 * Turns text into a made-up but repeatable reading, and into tone audio that follows its times.
 * tokens_of cuts the text into units with a base length, speak lays them end to end with pauses
 * and changing speed, and speech_clip renders them for speech_mp3 and speech_wav. answer_for joins
 * these for the fake servers, or fits the reading to audio supplied by a callback. Positions in
 * the text are UTF-16 indices, so they can be used on the QString directly.
 */
#include "fakes/fake_speech.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

namespace vq::fake {

namespace {

constexpr int64_t kLeadMs = 70;
constexpr int64_t kTailMs = 160;
constexpr int64_t kClausePauseMs = 260;
constexpr int64_t kSentencePauseMs = 450;
// How fast each phrase is said, from phrase to phrase: slow and fast stretches.
constexpr double kPhraseSpeed[] = {1.0, 0.8, 1.25, 0.88, 1.15, 0.75, 1.1};

// A unit before it has a time. begin and end give its place in the text; voiced tokens have a
// base_ms and no pause, while marks have no base_ms and a pause that may be 0.
struct Token {
  QString said;
  qsizetype begin;
  qsizetype end;
  double base_ms;
  bool mark;
  int64_t pause_ms;
};

bool is_syllable_script(char32_t c) {
  switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
      return true;
    default:
      return false;
  }
}

bool is_punctuation(char32_t c) {
  const auto cat = QChar::category(c);
  return cat >= QChar::Punctuation_Connector && cat <= QChar::Punctuation_Other;
}

// Marks outside both sets, such as quotes and brackets, get 0 and so do not end a phrase in
// speak().
int64_t pause_after(char32_t c) {
  static const QString sentence = QStringLiteral("。！？!?…");
  static const QString clause = QStringLiteral("，、；：,;:—");
  const QString s = QString::fromUcs4(&c, 1);
  if (sentence.contains(s) || c == u'.') return kSentencePauseMs;
  if (clause.contains(s)) return kClausePauseMs;
  return 0;
}

// A stable number in [0, 1) for a character at a place, so that the same text is always read
// the same way while neighbouring syllables differ.
double noise(char32_t c, size_t index) {
  uint32_t h = static_cast<uint32_t>(c) * 2654435761u ^ static_cast<uint32_t>(index) * 40503u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<double>(h % 1000) / 1000.0;
}

std::vector<Token> tokens_of(const QString& text, bool read_numbers) {
  std::vector<Token> tokens;
  const QList<uint> cps = text.toUcs4();
  std::vector<qsizetype> pos;  // UTF-16 index of each code point, one past the end included
  for (qsizetype i = 0; i < text.size(); ++i) {
    pos.push_back(i);
    if (text[i].isHighSurrogate() && i + 1 < text.size()) ++i;
  }
  pos.push_back(text.size());
  const auto cp = [&](qsizetype i) { return static_cast<char32_t>(cps[i]); };
  const qsizetype n = cps.size();
  for (qsizetype i = 0; i < n;) {
    const char32_t c = cp(i);
    const auto at = [&](qsizetype k) { return pos[static_cast<size_t>(k)]; };
    if (QChar::isDigit(c)) {
      qsizetype j = i;
      while (j < n && QChar::isDigit(cp(j))) ++j;
      const QString run = text.mid(at(i), at(j) - at(i));
      if (read_numbers) {
        bool ok = false;
        const qint64 value = run.toLongLong(&ok);
        // Eight digits is as far as chinese_number goes. Longer runs, and those with a leading
        // zero, are read digit by digit: 007 becomes 零零七.
        const bool as_number = ok && run.size() <= 8 && (run.size() == 1 || run[0] != u'0');
        QString reading;
        if (as_number) {
          reading = chinese_number(value);
        } else {
          static const QString digits = QStringLiteral("零一二三四五六七八九");
          for (QChar d : run) reading += digits[d.digitValue()];
        }
        // Each character of the reading covers the whole run: 105 gives 一百零五, four units that
        // share the range of the three digits.
        for (QChar r : reading) tokens.push_back({QString(r), at(i), at(j), 230.0, false, 0});
      } else {
        for (qsizetype k = i; k < j; ++k) {
          tokens.push_back({text.mid(at(k), at(k + 1) - at(k)), at(k), at(k + 1), 250.0, false, 0});
        }
      }
      // "3.14": the point is read, not paused at.
      if (j + 1 < n && cp(j) == u'.' && QChar::isDigit(cp(j + 1))) {
        tokens.push_back({read_numbers ? QStringLiteral("点") : QStringLiteral("."), at(j),
                          at(j + 1), 200.0, false, 0});
        ++j;
      }
      i = j;
    } else if (is_syllable_script(c)) {
      // This branch must come before isLetter(), which is true for these scripts too: the word
      // loop there would not move past them.
      const double base = QChar::script(c) == QChar::Script_Han ? 230.0 : 170.0;
      tokens.push_back({text.mid(at(i), at(i + 1) - at(i)), at(i), at(i + 1), base, false, 0});
      ++i;
    } else if (QChar::isLetter(c)) {
      qsizetype j = i;
      const auto latin = [&](qsizetype k) {
        return k < n && QChar::isLetter(cp(k)) && !is_syllable_script(cp(k));
      };
      while (latin(j) || (j < n && cp(j) == u'\'' && latin(j + 1))) ++j;
      // An apostrophe belongs to the word only with a letter after it: "don't" is one unit of 80 +
      // 60 * 5 = 380 ms.
      tokens.push_back(
          {text.mid(at(i), at(j) - at(i)), at(i), at(j), 80.0 + 60.0 * double(j - i), false, 0});
      i = j;
    } else if (is_punctuation(c)) {
      tokens.push_back(
          {text.mid(at(i), at(i + 1) - at(i)), at(i), at(i + 1), 0.0, true, pause_after(c)});
      ++i;
    } else {
      ++i;  // blanks and symbols make no sound of their own
    }
  }
  return tokens;
}

void put_le(QByteArray& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

// Reads values up to 99999999 as two groups of four digits, the higher one followed by 万. Zero and
// negative values read as 零.
QString chinese_number(int64_t n) {
  static const QString digits = QStringLiteral("零一二三四五六七八九");
  static const QString places[] = {QString(), QStringLiteral("十"), QStringLiteral("百"),
                                   QStringLiteral("千")};
  if (n <= 0) return QStringLiteral("零");
  // One group of four digits; `leading` when nothing comes before it.
  const auto group = [&](int64_t x, bool leading) {
    QString out;
    bool zero = false;
    for (int place = 3; place >= 0; --place) {
      int64_t scale = 1;
      for (int k = 0; k < place; ++k) scale *= 10;
      const int d = static_cast<int>(x / scale % 10);
      if (d == 0) {
        // Zeros are held back until another digit follows, so a run of them gives one 零 and
        // trailing ones give none: 1005 is 一千零五, 1500 is 一千五百.
        if (!out.isEmpty()) zero = true;
        continue;
      }
      if (zero) out += u'零';
      zero = false;
      // A 2 is 两 before 百 and 千 but 二 in lower places: 222 is 两百二十二.
      if (d == 2 && place >= 2) {
        out += u'两';
      } else if (!(d == 1 && place == 1 && out.isEmpty() && leading)) {
        // Left out for a 1 in the tens that opens the number: 12 is 十二, but 112 is 一百一十二.
        out += digits[d];
      }
      out += places[place];
    }
    return out;
  };
  const int64_t high = n / 10000 % 10000;
  const int64_t low = n % 10000;
  if (high == 0) return group(low, true);
  QString out = group(high, true);
  if (out == u"二") out = QStringLiteral("两");
  out += u'万';
  // A low group short of four digits needs a 零 to show the gap: 100005 is 十万零五. It is not leading,
  // so its tens keep their 一: 10010 is 一万零一十.
  if (low > 0) out += (low < 1000 ? QStringLiteral("零") : QString()) + group(low, false);
  return out;
}

// Each unit starts where the one before it ended, the first at kLeadMs. Empty text gives no units
// and a length of 70 + 160 = 230 ms.
Speech speak(const QString& text, bool read_numbers) {
  const std::vector<Token> tokens = tokens_of(text, read_numbers);
  Speech speech;
  size_t text_hash = 0;
  for (QChar c : text) text_hash = text_hash * 31 + c.unicode();
  // The text itself picks the starting place in the speed table, so texts differ in pace while one
  // text is repeatable.
  size_t phrase = text_hash % std::size(kPhraseSpeed);
  int64_t cursor = kLeadMs;
  for (size_t first = 0; first < tokens.size();) {
    // One phrase: the voiced units up to the next mark that pauses.
    size_t last = first;
    size_t voiced = 0;
    while (last < tokens.size() && !(tokens[last].mark && tokens[last].pause_ms > 0)) {
      if (!tokens[last].mark) ++voiced;
      ++last;
    }
    const double speed = kPhraseSpeed[phrase % std::size(kPhraseSpeed)];
    size_t k = 0;
    for (size_t i = first; i < last; ++i) {
      const Token& t = tokens[i];
      if (t.mark) {
        speech.units.push_back({t.said, t.begin, t.end, cursor, cursor, true});
        continue;
      }
      // Syllables longer and shorter by their sound, the last one of a phrase drawn out.
      const double jitter = 0.7 + 0.6 * noise(text.at(t.begin).unicode(), i);
      const double final = k + 1 == voiced ? 1.5 : 1.0;
      const auto ms = std::max<int64_t>(40, std::llround(t.base_ms * speed * jitter * final));
      speech.units.push_back({t.said, t.begin, t.end, cursor, cursor + ms, false});
      cursor += ms;
      ++k;
    }
    // Taking in the pausing mark here moves the loop on even when the phrase holds nothing voiced,
    // as between two such marks in a row.
    if (last < tokens.size()) {
      const Token& t = tokens[last];
      speech.units.push_back({t.said, t.begin, t.end, cursor, cursor + t.pause_ms, true});
      cursor += t.pause_ms;
      ++last;
    }
    ++phrase;
    first = last;
  }
  speech.length_ms = cursor + kTailMs;
  return speech;
}

AudioClip speech_clip(const Speech& speech) {
  std::vector<int16_t> samples(static_cast<size_t>(speech.length_ms * AudioClip::kFramesPerMs), 0);
  constexpr int kFade = 3 * AudioClip::kFramesPerMs;
  int voiced = 0;
  for (const SpokenUnit& u : speech.units) {
    if (u.mark) continue;
    const double freq = 140.0 + 35.0 * (voiced++ % 6);
    const int64_t from = u.start_ms * AudioClip::kFramesPerMs;
    const int64_t to = u.end_ms * AudioClip::kFramesPerMs;
    for (int64_t i = from; i < to; ++i) {
      // Ramps of 3 ms at both ends avoid clicks; the 40 ms minimum in speak() leaves room for
      // both.
      const double fade = std::min({1.0, double(i - from) / kFade, double(to - i) / kFade});
      samples[static_cast<size_t>(i)] = static_cast<int16_t>(
          9000.0 * fade * std::sin(2.0 * M_PI * freq * double(i) / AudioClip::kSampleRate));
    }
  }
  return AudioClip::from_samples(std::move(samples));
}

QByteArray speech_mp3(const Speech& speech) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("speech.mp3"));
  export_mp3(speech_clip(speech), path);
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray speech_wav(const Speech& speech) {
  const AudioClip clip = speech_clip(speech);
  const auto data_bytes = static_cast<uint32_t>(clip.frame_count() * 2);
  QByteArray b;
  b.append("RIFF");
  // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36.
  put_le(b, 36 + data_bytes, 4);
  b.append("WAVEfmt ");
  put_le(b, 16, 4);
  put_le(b, 1, 2);
  put_le(b, 1, 2);
  put_le(b, AudioClip::kSampleRate, 4);
  put_le(b, AudioClip::kSampleRate * 2, 4);
  put_le(b, 2, 2);
  put_le(b, 16, 2);
  b.append("data");
  put_le(b, data_bytes, 4);
  b.append(reinterpret_cast<const char*>(clip.samples().data()), data_bytes);
  return b;
}

// Scales all times by one factor, so units that touched still touch: 70 to 300 ms in a 1000 ms
// reading becomes 35 to 150 at 500 ms. A reading without length is returned as it is, which avoids
// a division by zero.
Speech fitted(Speech speech, int64_t length_ms) {
  if (speech.length_ms <= 0) return speech;
  const double scale = double(length_ms) / double(speech.length_ms);
  for (SpokenUnit& u : speech.units) {
    u.start_ms = std::llround(double(u.start_ms) * scale);
    u.end_ms = std::llround(double(u.end_ms) * scale);
  }
  speech.length_ms = length_ms;
  return speech;
}

// With performs, the audio is made from the reading, so the times belong to it. Otherwise
// audio_for supplies the audio, wav has no effect, and the reading is scaled to the decoded
// length. Audio that fails to decode leaves that length at 0, which sets all times to 0.
Answer answer_for(const QString& text, bool performs, bool read_numbers, bool wav,
                  const std::function<QByteArray(const QString&)>& audio_for) {
  Speech speech = speak(text, read_numbers);
  if (performs) {
    QByteArray audio = wav ? speech_wav(speech) : speech_mp3(speech);
    return {std::move(audio), std::move(speech)};
  }
  QByteArray audio = audio_for(text);
  int64_t length_ms = 0;
  try {
    length_ms = decode_bytes(audio).length_ms();
  } catch (const Error&) {
    // Audio that does not decode: the client fails on it before the times matter.
  }
  return {std::move(audio), fitted(std::move(speech), length_ms)};
}

}  // namespace vq::fake
