/*
 * Checks the settings a run starts from and the queue that carries its messages. The first tests
 * look up backend names in both directions and turn a RunSnapshot into a SubtitleStyle, with and
 * without a box behind the text. The last one posts to a UiQueue from two threads in turn and
 * expects the messages back in posting order.
 */
#include <gtest/gtest.h>
#include <QThread>

#include "batch/run_snapshot.h"
#include "batch/ui_queue.h"
#include "video/video_renderer.h"

namespace vq {
namespace {

TEST(RunSnapshotTest, BackendTables) {
  EXPECT_EQ(backend_display_list(),
            (QStringList{QStringLiteral("阿里云"), QStringLiteral("百度云"),
                         QStringLiteral("腾讯云"), QStringLiteral("火山/豆包"),
                         QStringLiteral("微软Edge(在线)"), QStringLiteral("离线(eSpeak)")}));
  EXPECT_EQ(default_backend_display(), QStringLiteral("火山/豆包"));
  EXPECT_EQ(RunSnapshot{}.backend_display, default_backend_display());
  // Going both ways over the whole table also proves that no display name and no key occurs twice
  // with different partners.
  for (const auto& [display, key] : BACKEND_DISPLAY_TO_KEY) {
    EXPECT_EQ(backend_key_for_display(QString::fromUtf8(display)), QString::fromUtf8(key));
    EXPECT_EQ(backend_display_for_key(QString::fromUtf8(key)), QString::fromUtf8(display));
  }
  // A key is not accepted where a display name is expected.
  EXPECT_EQ(backend_key_for_display(QStringLiteral("volcengine")), std::nullopt);
  EXPECT_EQ(backend_display_for_key(QStringLiteral("edge")), QStringLiteral("微软Edge(在线)"));
  EXPECT_EQ(backend_display_for_key(QStringLiteral("nobody")), std::nullopt);
}

TEST(RunSnapshotTest, StyleFromSnapshot) {
  RunSnapshot snap;  // the window's defaults
  SubtitleStyle boxed;
  boxed.fontsize = 48;
  boxed.primary_color = QStringLiteral("#FFFFFF");
  boxed.outline = 3;
  boxed.outline_color = QStringLiteral("#000000");
  boxed.margin_v = 60;
  boxed.alignment = 2;
  boxed.box = true;
  boxed.box_color = QStringLiteral("#000000");
  boxed.box_alpha = 40;
  boxed.box_pad = 8;
  boxed.max_lines = 2;
  boxed.karaoke = false;
  boxed.highlight_color = QStringLiteral("#FFD700");
  EXPECT_EQ(_collect_style_from_snapshot(snap), boxed);

  snap.sub_box_alpha = 0;
  EXPECT_EQ(_collect_style_from_snapshot(snap).box_alpha, 0) << "a transparency of 0 is kept";

  snap.sub_box_enabled = false;
  snap.sub_outline = -4;  // copied unchecked
  snap.sub_max_lines = 3;
  snap.sub_karaoke = true;
  snap.sub_highlight_color = QStringLiteral("#00FF00");
  SubtitleStyle outlined = boxed;
  outlined.karaoke = true;
  outlined.highlight_color = QStringLiteral("#00FF00");
  outlined.box = false;
  // Without a box its three values are unset, not zero. That keeps "no box" apart from a box whose
  // transparency is 0, as tested above.
  outlined.box_color.reset();
  outlined.box_alpha.reset();
  outlined.box_pad.reset();
  outlined.outline = -4;
  outlined.max_lines = 3;
  EXPECT_EQ(_collect_style_from_snapshot(snap), outlined);

  // A text that is not exactly one of the known labels, such as 顶部 or an empty one, falls back to
  // 2, the code for bottom centre.
  const struct {
    QString text;
    int code;
  } aligns[] = {
      {QStringLiteral("底部居中"), 2},
      {QStringLiteral("底部居左"), 1},
      {QStringLiteral("底部居右"), 3},
      {QStringLiteral("中部居中"), 8},
      {QStringLiteral("顶部居中"), 11},
      {QStringLiteral("顶部"), 2},
      {QString(), 2},
  };
  for (const auto& a : aligns) {
    snap.sub_align_display = a.text;
    EXPECT_EQ(_collect_style_from_snapshot(snap).alignment, a.code) << a.text.toStdString();
  }
}

TEST(UiQueueTest, KeepsPostingOrderAcrossThreads) {
  UiQueue queue;
  log_line(queue, QStringLiteral("gui 1"));
  QThread* worker = QThread::create([&queue] {
    for (int i = 0; i < 1000; ++i) _enqueue_ui(queue, ui_action::PROGRESS, {i});
    log_line(queue, QStringLiteral("worker done"));
  });
  worker->start();
  // Joining the worker before the next post fixes the order of "worker done" and "gui 2"; it also
  // keeps the queue, captured by reference, alive for as long as the thread uses it.
  worker->wait();
  delete worker;
  log_line(queue, QStringLiteral("gui 2"));

  const QList<UiMessage> all = queue.take_all();
  // One line, 1000 progress messages, the worker's line and the last line: progress i stands at
  // index i + 1, and "worker done" at 1001.
  ASSERT_EQ(all.size(), 1003);
  EXPECT_EQ(all.first(), (UiMessage{ui_action::LOG, {QStringLiteral("gui 1")}}));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(all.at(i + 1).arg(0).toInt(), i);
  EXPECT_EQ(all.at(1001), (UiMessage{ui_action::LOG, {QStringLiteral("worker done")}}));
  EXPECT_EQ(all.last(), (UiMessage{ui_action::LOG, {QStringLiteral("gui 2")}}));
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.try_take(), std::nullopt);
  EXPECT_EQ(queue.take(0), std::nullopt);
}

}  // namespace
}  // namespace vq
