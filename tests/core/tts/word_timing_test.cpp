/*
 * Follows word times from a speech service's report to the cues of a finished narration. A report
 * is matched to the written text; if it is missing or implausible, the times are estimated from
 * character weights and the pauses found in the audio. Along the way the tests check that words
 * survive joining request parts, clip entries and the cache. SpeakingBackend stands in for the
 * service and keeps what it said, so results can be compared with the true times, and
 * expect_in_order_inside holds the rules shared by reported and estimated words.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "audio/silence_scan.h"
#include "fakes/fake_speech.h"
#include "fakes/timing_check.h"
#include "support/scripted_backend.h"
#include "support/test_util.h"
#include "text/words.h"
#include "tts/clip_cache.h"
#include "tts/clip_entry.h"
#include "tts/spoken_clip.h"
#include "tts/synthesis.h"
#include "tts/word_estimate.h"
#include "tts/word_timing.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// A service that speaks as the fake speaker does (uneven syllables, pauses at punctuation) and,
// when `reports`, tells every unit's true time; `spoil` may then damage the report.
class SpeakingBackend : public BaseTTS {
 public:
  explicit SpeakingBackend(bool reports = true)
      : BaseTTS(u"SpeakingBackend"_s, {}, {}), reports(reports) {}
  QString name() const override { return u"speaking"_s; }
  // The default of 0 leaves texts unsplit; the narration test sets a small value to force several
  // requests for one sentence.
  int64_t request_limit() const override { return limit; }

  void tts_to_file(const QString& text, const QString& out_path) override {
    // The words still have to go somewhere, as the timed version does all the work and records the
    // request.
    ServiceWords ignored;
    tts_to_file_timed(text, out_path, ignored);
  }
  void tts_to_file_timed(const QString& text, const QString& out_path,
                         ServiceWords& words) override {
    // One entry goes into `texts` and one into `spoken` per request, so the same index in both
    // refers to the same request. The tests rely on this to find the true times of a part.
    texts.append(text);
    const fake::Speech speech = fake::speak(text, read_numbers);
    spoken.append(speech);
    test::write_file(out_path, fake::speech_wav(speech));
    // Cleared before the early return, so a backend that does not report hands back an empty list
    // even if the caller passed in old words.
    words.clear();
    if (!reports) return;
    for (const fake::SpokenUnit& u : speech.units) {
      // Marks are left out because they have no spoken word. The two -1 values say that the report
      // gives no character positions, so the words have to be matched by their letters.
      if (!u.mark) words.push_back({u.said, u.start_ms, u.end_ms, -1, -1});
    }
    if (spoil) spoil(words);
  }

  bool reports;
  bool read_numbers = false;
  int64_t limit = 0;
  std::function<void(ServiceWords&)> spoil;
  QStringList texts;
  QList<fake::Speech> spoken;
};

// Builds a report from start times alone: {走, 700}, {吧, 800} becomes 走 at 700–800 and 吧 at
// 800–1000. The units must be listed in time order, or an end would fall before its start.
ServiceWords units_of(const QString& text, const QList<std::pair<QString, int64_t>>& units) {
  // Each unit lasts until the next one starts; the last one 200 ms.
  ServiceWords words;
  for (qsizetype i = 0; i < units.size(); ++i) {
    const int64_t end = i + 1 < units.size() ? units[i + 1].second : units[i].second + 200;
    words.push_back({units[i].first, units[i].second, end, -1, -1});
  }
  (void)text;
  return words;
}

// Finds the first match only, so a word that occurs twice in a text is checked at its first place.
// The pointer refers into `words` and is valid as long as that vector is unchanged.
const WordTiming* word_named(const std::vector<WordTiming>& words, const QString& text) {
  const auto it =
      std::find_if(words.begin(), words.end(), [&](const WordTiming& w) { return w.text == text; });
  return it == words.end() ? nullptr : &*it;
}

// Words may touch but not overlap, and gaps are allowed. A word may have zero duration but must
// cover at least one character. Character ranges are half-open, so the next word may begin at the
// index where the last one ended.
void expect_in_order_inside(const std::vector<WordTiming>& words, int64_t from, int64_t to) {
  int64_t last_end = from;
  qsizetype last_index = 0;
  for (const WordTiming& w : words) {
    EXPECT_GE(w.start_ms, last_end) << w.text.toStdString();
    EXPECT_GE(w.end_ms, w.start_ms) << w.text.toStdString();
    EXPECT_LE(w.end_ms, to) << w.text.toStdString();
    EXPECT_GE(w.begin, last_index);
    EXPECT_LT(w.begin, w.end);
    last_end = w.end_ms;
    last_index = w.end;
  }
}

TEST(TextWords, DictionaryWordsNumbersAndLatinWithoutBlanksOrMarks) {
  const QString text =
      u"他似懂非懂地点头，会议在2025年召开。用Qt写the old conductor's 3.14 test."_s;
  QStringList words;
  // A word is returned as a half-open range into the text, not as a copy, so the length is end
  // minus begin.
  for (const TextWord& w : text_words(text)) words << text.mid(w.begin, w.end - w.begin);
  for (const QString& expected :
       {u"似懂非懂"_s, u"2025"_s, u"Qt"_s, u"conductor's"_s, u"3.14"_s, u"test"_s}) {
    EXPECT_TRUE(words.contains(expected))
        << expected.toStdString() << " in " << words.join(u'|').toStdString();
  }
  for (const QString& w : words) {
    EXPECT_FALSE(w.contains(u'，') || w.contains(u'。') || w.contains(u' ')) << w.toStdString();
  }
  // Marks alone produce no words, which the later tests rely on when they expect empty word lists.
  EXPECT_TRUE(text_words(u"……，。"_s).empty());
}

TEST(ServiceWords, LineUpWithTheWrittenTextThroughInsertionsDeletionsAndReadings) {
  // `written` is the text shown to the reader and `sent` what the service was asked to say; they
  // differ where a pronunciation rule applied. Results must refer to positions in `written`.
  struct Case {
    const char* name;
    QString written;
    QString sent;
    ServiceWords reported;
    // Written word → expected start and end.
    QList<std::tuple<QString, int64_t, int64_t>> expected;
  };
  // The service reads the digits out as six syllables from 300 to 900 ms, so the written 2025 has
  // to cover all of them and end where 年 starts.
  ServiceWords tencent_number = units_of({}, {{u"在"_s, 100},
                                              {u"两"_s, 300},
                                              {u"千"_s, 400},
                                              {u"零"_s, 500},
                                              {u"二"_s, 600},
                                              {u"十"_s, 700},
                                              {u"五"_s, 800},
                                              {u"年"_s, 900}});
  // The first and last entries are skipped because they are the characters around the number. In
  // 在2025年 the digits occupy positions 1 to 5, end excluded.
  for (size_t i = 1; i + 1 < tencent_number.size(); ++i) {
    tencent_number[i].begin = 1;  // every character of the reading names the digits
    tencent_number[i].end = 5;
  }
  tencent_number.front().begin = 0;
  tencent_number.front().end = 1;
  tencent_number.back().begin = 5;
  tencent_number.back().end = 6;
  // An extra spoken word is absorbed by its neighbours: 嗯 at 500–700 falls inside 就走, which runs
  // from 400 to 800. A skipped word gets the gap: 走 lies between 起 ending at 400 and 吧 starting at
  // 600. "the old" lasts 600 ms for two words of three letters, so each gets 300. In the last case
  // the indices run backwards (我 claims position 3, where 吧 stands), and the letters decide
  // instead.
  const Case cases[] = {
      {"the service said a word that is not written",
       u"我们现在就走吧"_s,
       u"我们现在就走吧"_s,
       units_of({}, {{u"我"_s, 0},
                     {u"们"_s, 100},
                     {u"现"_s, 200},
                     {u"在"_s, 300},
                     {u"就"_s, 400},
                     {u"嗯"_s, 500},
                     {u"走"_s, 700},
                     {u"吧"_s, 800}}),
       {{u"就走"_s, 400, 800}, {u"吧"_s, 800, 1000}}},
      {"the service skipped a written word",
       u"大家一起走吧。"_s,
       u"大家一起走吧。"_s,
       {{u"大"_s, 0, 100, -1, -1},
        {u"家"_s, 100, 200, -1, -1},
        {u"一"_s, 200, 300, -1, -1},
        {u"起"_s, 300, 400, -1, -1},
        {u"吧"_s, 600, 800, -1, -1}},
       {{u"大家"_s, 0, 200}, {u"走"_s, 400, 600}, {u"吧"_s, 600, 800}}},
      {"a number read out, no indices",
       u"在2025年"_s,
       u"在2025年"_s,
       units_of({}, {{u"在"_s, 100},
                     {u"两"_s, 300},
                     {u"千"_s, 400},
                     {u"零"_s, 500},
                     {u"二"_s, 600},
                     {u"十"_s, 700},
                     {u"五"_s, 800},
                     {u"年"_s, 900}}),
       {{u"2025"_s, 300, 900}, {u"年"_s, 900, 1100}}},
      {"a number read out, each reading naming the digits",
       u"在2025年"_s,
       u"在2025年"_s,
       tencent_number,
       {{u"2025"_s, 300, 900}, {u"年"_s, 900, 1100}}},
      {"a pronunciation rule rewrote a name",
       u"欢迎来到重庆。"_s,
       u"欢迎来到崇庆。"_s,
       units_of({}, {{u"欢"_s, 0},
                     {u"迎"_s, 100},
                     {u"来"_s, 200},
                     {u"到"_s, 300},
                     {u"崇"_s, 400},
                     {u"庆"_s, 550}}),
       {{u"重庆"_s, 400, 750}}},
      {"a rule rewrote Latin letters, which share a letter with the reading",
       u"用Qt写代码"_s,
       u"用cute写代码"_s,
       units_of({},
                {{u"用"_s, 0}, {u"cute"_s, 150}, {u"写"_s, 450}, {u"代"_s, 600}, {u"码"_s, 700}}),
       {{u"Qt"_s, 150, 450}, {u"写"_s, 450, 600}}},
      {"a service word spanning written words is shared out by weight",
       u"the old man"_s,
       u"the old man"_s,
       {{u"the old"_s, 0, 600, -1, -1}, {u"man"_s, 600, 900, -1, -1}},
       {{u"the"_s, 0, 300}, {u"old"_s, 300, 600}, {u"man"_s, 600, 900}}},
      {"indices that name other text are passed over for the letters",
       u"我们走吧"_s,
       u"我们走吧"_s,
       {{u"我"_s, 0, 100, 3, 4},
        {u"们"_s, 100, 200, 2, 3},
        {u"走"_s, 200, 300, 1, 2},
        {u"吧"_s, 300, 400, 0, 1}},
       {{u"我们"_s, 0, 200}, {u"吧"_s, 300, 400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 2000 ms is longer than the last end in every case, so no report here is refused for running
    // past the clip.
    const auto words = words_from_service(c.written, c.sent, 2000, c.reported);
    ASSERT_TRUE(words);
    expect_in_order_inside(*words, 0, 2000);
    std::vector<TextWord> expected_words = text_words(c.written);
    // Each written word must come back with a time, including those the service left out; the
    // cases list just the words worth checking exactly.
    ASSERT_EQ(words->size(), expected_words.size());
    for (const auto& [text, start, end] : c.expected) {
      const WordTiming* w = word_named(*words, text);
      ASSERT_TRUE(w) << text.toStdString();
      EXPECT_EQ(w->start_ms, start) << text.toStdString();
      EXPECT_EQ(w->end_ms, end) << text.toStdString();
      // Guards the character range as well as the time: a range counted in `sent` would pick other
      // letters once the two texts differ.
      EXPECT_EQ(c.written.mid(w->begin, w->end - w->begin), text);
    }
  }
}

TEST(ServiceWords, EveryKindOfBadReportFallsBackToTheEstimate) {
  const QString text = u"今天天气很好，我们一起去公园。"_s;
  SpeakingBackend speaker;
  QTemporaryDir dir;
  const QString path = dir.filePath(u"clip.wav"_s);
  ServiceWords good;
  speaker.tts_to_file_timed(text, path, good);
  const AudioClip clip = decode_file(path);
  // The undamaged report has to be accepted first, otherwise the refusals below would prove
  // nothing about the damage.
  ASSERT_TRUE(words_from_service(text, text, clip.length_ms(), good));

  const struct {
    const char* name;
    std::function<void(ServiceWords&)> spoil;
  } cases[] = {
      {"none", [](ServiceWords& w) { w.clear(); }},
      {"a word ending before it starts", [](ServiceWords& w) { w[3].end_ms = w[3].start_ms - 10; }},
      {"a negative time", [](ServiceWords& w) { w[0].start_ms = -40; }},
      {"overlapping words", [](ServiceWords& w) { w[4].start_ms = w[3].start_ms + 5; }},
      {"out of order", [](ServiceWords& w) { std::swap(w[2], w[6]); }},
      {"past the end of the clip", [](ServiceWords& w) { w.back().end_ms += 5000; }},
      {"words of another text",
       [](ServiceWords& w) {
         const QString other = u"明日有雨，出门记得带伞吧。"_s;
         // The times stay valid and just the letters change, so the refusal must come from the
         // text. The index stays below 12 and thus inside the 13 characters of `other`.
         for (size_t i = 0; i < w.size(); ++i) w[i].text = other.at(qsizetype(i % 12));
       }},
      {"half of the text missing", [](ServiceWords& w) { w.resize(w.size() / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so damage does not add up from one to the next.
    ServiceWords bad = good;
    c.spoil(bad);
    EXPECT_FALSE(words_from_service(text, text, clip.length_ms(), bad));
    const CueWords cue = time_cue_words(text, text, clip, bad);
    // A refused report must not cost the cue its words: the estimate takes over and still covers
    // the whole text within the clip.
    EXPECT_EQ(cue.source, TimingSource::Estimated);
    EXPECT_EQ(cue.words.size(), text_words(text).size());
    expect_in_order_inside(cue.words, 0, clip.length_ms());
  }
}

TEST(Estimate, NeverLetsAWordCrossAPauseAndStaysNearTheVoice) {
  const QStringList texts{u"天还没亮，雾气落在茶树上，远处传来几声鸡叫。"_s,
                          u"The old conductor stayed behind, alone on the empty platform."_s,
                          u"会议在2025年召开，大家似懂非懂地点了点头。"_s};
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const fake::Speech speech = fake::speak(text);
    const AudioClip clip = fake::speech_clip(speech);
    const std::vector<SilentSpan> pauses = find_silent_spans(clip);
    // Without this guard the pause loop below could pass simply because no pauses were found.
    ASSERT_GE(pauses.size(), 2u);  // the commas, the end
    const std::vector<WordTiming> words = estimate_words(text, text, clip.length_ms(), pauses);
    ASSERT_EQ(words.size(), text_words(text).size());
    expect_in_order_inside(words, 0, clip.length_ms());
    for (const WordTiming& w : words) {
      for (const SilentSpan& p : pauses) {
        // A word may end exactly where a pause starts or start where it ends, but must lie wholly
        // on one side.
        EXPECT_TRUE(w.end_ms <= p.start_ms || w.start_ms >= p.end_ms)
            << w.text.toStdString() << " crosses the pause at " << p.start_ms;
      }
    }
    test::expect_within_one_word(words, speech);
  }
  // A clip without a pause still gets its words; a text without words gets none.
  const std::vector<WordTiming> unbroken = estimate_words(u"一二三"_s, u"一二三"_s, 900, {});
  ASSERT_FALSE(unbroken.empty());
  // With no pause to avoid, the words fill the clip from its first to its last millisecond.
  EXPECT_EQ(unbroken.front().start_ms, 0);
  EXPECT_EQ(unbroken.back().end_ms, 900);
  EXPECT_TRUE(estimate_words(u"……"_s, u"……"_s, 900, {}).empty());
}

TEST(Estimate, WeighsWhatTheServiceHearsAndCharacterClasses) {
  // One ideograph is the unit of weight. A letter weighs less, a digit more because it is read as
  // a whole word, and a mark weighs nothing and so gets no time.
  EXPECT_EQ(speech_weight(U'天'), 1.0);
  EXPECT_LT(speech_weight(U'a'), speech_weight(U'天'));
  EXPECT_GT(speech_weight(U'7'), speech_weight(U'天'));
  EXPECT_EQ(speech_weight(U'，'), 0.0);
  // "AI" is two light letters written, four syllables heard.
  const QString written = u"用AI写"_s;
  const std::vector<TextWord> words = text_words(written);
  // The words are 用, AI and 写, so index 1 below is AI.
  ASSERT_EQ(words.size(), 3u);
  const std::vector<double> as_written = word_weights(written, written, words);
  const std::vector<double> as_heard = word_weights(written, u"用人工智能写"_s, words);
  EXPECT_LT(as_written[1], 1.0);
  // 人工智能 has four ideographs at 1.0 each, and this weight is credited to the written AI. Its
  // neighbours, which were not rewritten, keep their own weight.
  EXPECT_DOUBLE_EQ(as_heard[1], 4.0);
  EXPECT_DOUBLE_EQ(as_heard[0], 1.0);
}

TEST(SpokenClip, PartsAreOffsetByTheAudioAndTextBeforeThem) {
  const QStringList parts{u"甲乙，"_s, u"丙丁。"_s};
  std::vector<SpokenClip> clips{
      {silence(300), {{u"甲"_s, 0, 100, 0, 1}, {u"乙"_s, 100, 250, 1, 2}}},
      {silence(500), {{u"丙"_s, 50, 200, 0, 1}, {u"丁"_s, 200, 400, -1, -1}}}};
  // The first part is 300 ms long and three characters with its comma. 丙 at 50–200 therefore moves
  // to 350–500 and from index 0 to 3.
  const SpokenClip joined = join_parts(parts, clips);
  EXPECT_EQ(joined.audio.length_ms(), 800);
  ASSERT_EQ(joined.words.size(), 4u);
  EXPECT_EQ(joined.words[2], (ServiceWord{u"丙"_s, 350, 500, 3, 4}));
  // The times are shifted, but -1 must stay -1: adding the offset would turn "no position" into a
  // false one.
  EXPECT_EQ(joined.words[3], (ServiceWord{u"丁"_s, 500, 700, -1, -1}));
  // A spoken part without words leaves the whole without.
  clips[1].words.clear();
  // All or nothing, since a partial report would leave written words of that part unmatched.
  EXPECT_TRUE(join_parts(parts, clips).words.empty());
  // A part of marks alone needs none.
  EXPECT_EQ(join_parts({u"甲乙"_s, u"……"_s}, {clips[0], {silence(100), {}}}).words.size(), 2u);
}

TEST(ClipEntry, KeepsWordsWithTheAudioAndReadsOlderEntries) {
  const QByteArray audio = test::wav_of_ms(120);
  const ServiceWords words{{u"两"_s, 0, 60, 3, 7}, {u"千"_s, 60, 120, -1, -1}};
  // The entry must survive a round trip with both kinds of word, those with character positions
  // and those marked -1.
  const auto entry = read_clip_entry(clip_entry_bytes(audio, words));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->audio, audio);
  EXPECT_EQ(entry->words, words);
  // Without words (and as every entry was before words were kept) the entry is the audio alone.
  EXPECT_EQ(clip_entry_bytes(audio, {}), audio);
  const auto old = read_clip_entry(audio);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->audio, audio);
  EXPECT_TRUE(old->words.empty());
  // A cut or garbled word block is damage.
  const QByteArray whole = clip_entry_bytes(audio, words);
  // Damage must give no entry at all, rather than audio with missing or wrong words.
  EXPECT_FALSE(read_clip_entry(whole.left(14)));
  QByteArray garbled = whole;
  garbled[13] = '\x7f';
  EXPECT_FALSE(read_clip_entry(garbled));
}

TEST(ClipCache, CachedClipKeepsItsWordsAndOldEntriesAreNotPaidAgain) {
  QTemporaryDir dir;
  ClipCache cache(dir.path());
  SpeakingBackend speaker;
  const QString text = u"天色已晚，我们回家吧。"_s;
  // Starts as the opposite of what is expected, so the check below fails if cached_tts leaves the
  // flag unset.
  bool from_cache = true;
  const SpokenClip first = cached_tts(speaker, text, &cache, &from_cache);
  EXPECT_FALSE(from_cache);
  // Without words in the first clip, comparing them with the cached ones would show nothing.
  ASSERT_FALSE(first.words.empty());
  const SpokenClip again = cached_tts(speaker, text, &cache, &from_cache);
  EXPECT_TRUE(from_cache);
  EXPECT_EQ(again.words, first.words);
  // Still one request: the second clip came from the cache without asking the service again.
  EXPECT_EQ(speaker.texts.size(), 1);

  // An entry kept before words were: a hit, its words to be estimated.
  const QString older = u"很久以前的一句话。"_s;
  // The key has to be built from the same name, audio identity and text that cached_tts uses, or
  // the entry would be missed and the speaker asked.
  cache.put(ClipCache::make_key(speaker.name(), speaker.audio_identity(), older),
            test::wav_of_ms(700));
  const SpokenClip old = cached_tts(speaker, older, &cache, &from_cache);
  EXPECT_TRUE(from_cache);
  EXPECT_TRUE(old.words.empty());
  EXPECT_EQ(speaker.texts.size(), 1);
}

struct Narrated {
  NarrationResult result;
  int64_t length_ms = 0;
};

// The speaker is lent by pointer and not copied, so its `texts` and `spoken` can be read after the
// call.
Narrated narrate(SpeakingBackend& speaker, const QStringList& sentences,
                 NarrationOptions options = {}) {
  Narrated n;
  n.result = synthesize_narration(
      {&speaker}, sentences, [&n](const AudioClip& clip) { n.length_ms += clip.length_ms(); },
      options);
  return n;
}

TEST(Narration, EveryCueHasItsWordsInNarrationTime) {
  const QStringList sentences{u"天还没亮，雾气落在茶树上。"_s,
                              u"会议在2025年召开，大家似懂非懂地点了点头，然后各自回家去了。"_s,
                              u"……"_s};
  NarrationOptions options;
  // A lead and pauses between cues make narration time differ from clip time, so word times left
  // unshifted would fall outside their cues.
  options.lead_ms = 300;
  options.pause_ms = 250;
  {
    SCOPED_TRACE("service words, the long sentence in three requests");
    SpeakingBackend speaker;
    speaker.read_numbers = true;
    // The long sentence has clauses of 11, 12 and 9 characters, and no two fit together into 14,
    // hence three requests. The first sentence has 13 characters and stays whole.
    speaker.limit = 14;
    const Narrated n = narrate(speaker, sentences, options);
    ASSERT_EQ(n.result.cues.size(), 3u);
    // Two of three: the last sentence holds marks alone, so the service has no words to report for
    // it.
    EXPECT_EQ(n.result.sentences_timed_by_service, 2);
    for (qsizetype c = 0; c < 2; ++c) {
      const TimedCue& cue = n.result.cues[size_t(c)];
      EXPECT_EQ(cue.timing, TimingSource::Service);
      ASSERT_EQ(cue.words.size(), text_words(cue.text).size());
      expect_in_order_inside(cue.words, cue.start_ms, cue.end_ms);
    }
    // Each word where the speaker said it, across the requests of the long sentence.
    const TimedCue& cue = n.result.cues[1];
    // These two keep the start of the current part, in narration time and in characters of the
    // whole sentence. Both move forward together after each part.
    int64_t part_start = cue.start_ms;
    qsizetype part_begin = 0;
    ASSERT_EQ(speaker.texts.size(), 5);  // the first sentence, three parts, the marks
    // Request 0 is the first sentence and request 4 the marks, which leaves 1 to 3 for the long
    // one.
    for (qsizetype part = 1; part < 4; ++part) {
      const fake::Speech& speech = speaker.spoken[part];
      for (const WordTiming& w : cue.words) {
        // Turns the word's place in the sentence into its place in this part. Words belonging to
        // another part fall outside the range and are skipped here.
        const qsizetype b = w.begin - part_begin;
        if (b < 0 || b >= speaker.texts[part].size()) continue;
        EXPECT_EQ(w.start_ms, part_start + test::true_start(speech, b, w.end - part_begin))
            << w.text.toStdString();
      }
      // Advances by the length of the decoded audio, not by the end of the last word, because the
      // next part begins after any silence that closes this one.
      part_start += decode_bytes(fake::speech_wav(speech)).length_ms();
      part_begin += speaker.texts[part].size();
    }
    EXPECT_EQ(n.result.cues[2].timing, TimingSource::Estimated);
    EXPECT_TRUE(n.result.cues[2].words.empty());
  }
  {
    SCOPED_TRACE("no words from the service, and pronunciation rules");
    SpeakingBackend speaker(false);
    // The second sentence is longer as spoken than as written, since 2025 becomes six characters.
    // The words must still be those of the written cue text.
    const QStringList spoken{
        u"天还没亮，雾气落在茶树上。"_s,
        u"会议在两千零二十五年召开，大家似懂非懂地点了点头，然后各自回家去了。"_s, u"……"_s};
    // The options hold a pointer to this local list, so it must outlive the narrate call. Lead and
    // pause keep the values set above.
    options.spoken = &spoken;
    options.want_cue_pauses = true;
    const Narrated n = narrate(speaker, sentences, options);
    EXPECT_EQ(n.result.sentences_timed_by_service, 0);
    for (const TimedCue& cue : n.result.cues) {
      EXPECT_EQ(cue.timing, TimingSource::Estimated);
      EXPECT_EQ(cue.words.size(), text_words(cue.text).size());
      expect_in_order_inside(cue.words, cue.start_ms, cue.end_ms);
      for (const WordTiming& w : cue.words) {
        // The cue's pauses and its words are compared directly, so both have to be in narration
        // time.
        for (const SilentSpan& p : cue.pauses) {
          EXPECT_TRUE(w.end_ms <= p.start_ms || w.start_ms >= p.end_ms) << w.text.toStdString();
        }
      }
    }
    EXPECT_EQ(n.result.cues[0].words.front().text, u"天"_s);
  }
  {
    SCOPED_TRACE("two role voices, only one of which reports words");
    SpeakingBackend narrator;
    SpeakingBackend role(false);
    const std::vector<VoiceBackends> voices{{u"speaking"_s, {&narrator}}, {u"other"_s, {&role}}};
    // One entry per sentence, an index into `voices`: the first and third go to the role, the
    // second to the narrator. As the role reports nothing, just the second sentence can be timed
    // by the service.
    const std::vector<int> voice_of{1, 0, 1};
    NarrationOptions roles;
    roles.voices = &voices;
    roles.voice_of = &voice_of;
    const Narrated n = narrate(narrator, sentences, roles);
    ASSERT_EQ(n.result.cues.size(), 3u);
    EXPECT_EQ(n.result.sentences_timed_by_service, 1);
    EXPECT_EQ(n.result.cues[0].timing, TimingSource::Estimated);
    EXPECT_EQ(n.result.cues[1].timing, TimingSource::Service);
    for (const TimedCue& cue : n.result.cues) {
      EXPECT_EQ(cue.words.size(), text_words(cue.text).size());
      expect_in_order_inside(cue.words, cue.start_ms, cue.end_ms);
    }
    // The role's words are where its own clip says them, after the first cue's.
    const fake::Speech& said = narrator.spoken.front();
    const TimedCue& cue = n.result.cues[1];
    for (const WordTiming& w : cue.words) {
      EXPECT_EQ(w.start_ms, cue.start_ms + test::true_start(said, w.begin, w.end))
          << w.text.toStdString();
    }
  }
}

}  // namespace
}  // namespace vq
