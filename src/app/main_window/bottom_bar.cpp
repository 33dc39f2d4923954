/*
 * Lays out the window's row of buttons and leaves it to the owner to connect them, since nothing
 * here reacts to a click. The stretch in the middle takes up the spare width and keeps the two
 * groups at opposite edges.
 */
#include "main_window/bottom_bar.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace vq {

BottomBar::BottomBar(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  settings_button = new QPushButton(QStringLiteral("设置"), this);
  estimate_button = new QPushButton(QStringLiteral("估算费用"), this);
  estimate_button->setObjectName(QStringLiteral("estimate_button"));
  estimate_button->setToolTip(QStringLiteral(
      "不发送请求，按当前设置估算每个语音服务的请求数、字数和费用（已缓存的句子不计）"));
  btn_quit = new QPushButton(QStringLiteral("退出"), this);
  btn_stop = new QPushButton(QStringLiteral("停止处理"), this);
  // Stopping starts out disabled; the other buttons can be pressed at once.
  btn_stop->setEnabled(false);
  btn_start = new QPushButton(QStringLiteral("开始处理"), this);
  row->addWidget(settings_button);
  row->addWidget(estimate_button);
  row->addStretch(1);
  row->addWidget(btn_quit);
  row->addWidget(btn_stop);
  row->addWidget(btn_start);
}

}  // namespace vq
