#pragma once

// The check that every speech service narrates a long paragraph as one cue.

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>
#include <functional>

#include "support/test_util.h"
#include "text/segmentation.h"
#include "tts/base_tts.h"
#include "tts/synthesis.h"

namespace vq::test {

// A paragraph of 400 characters, one sentence at the default 400 characters per piece, spoken
// through `backend` as a run speaks it: one cue holding the whole paragraph, whatever number of
// requests (`requests`) the service's limit takes. `texts_sent` gives what the service received.
inline void expect_long_paragraph_is_one_cue(BaseTTS& backend,
                                             const std::function<QStringList()>& texts_sent,
                                             const QString& dir, qsizetype requests) {
  // Enumeration commas and no sentence mark: the segmentation keeps it whole.
  const QString paragraph = QStringLiteral("今天天气很好、我们一起去公园散步吧、").repeated(22) +
                            QStringLiteral("大家开心");
  const QString txt = dir + QStringLiteral("/paragraph.txt");
  write_file(txt, paragraph.toUtf8());
  const QStringList sentences = sentences_from_txt(txt);
  ASSERT_EQ(sentences, QStringList{paragraph}) << sentences.join(u'|').toStdString();

  const auto [narration, cues] = synthesize_with_srt(backend, sentences);
  ASSERT_EQ(cues.size(), 1);
  EXPECT_EQ(cues[0].text, paragraph);
  EXPECT_EQ(cues[0].start_ms, 0);
  EXPECT_EQ(cues[0].end_ms + 200, narration.length_ms());  // the parts joined without a gap
  const QStringList sent = texts_sent();
  EXPECT_EQ(sent.size(), requests) << sent.join(u'|').toStdString();
  EXPECT_EQ(sent.join(QString()), paragraph);  // cut only, nothing dropped or added
}

}  // namespace vq::test
