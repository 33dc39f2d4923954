#pragma once

#include <QWidget>

class QPushButton;

namespace vq {

// "设置" and "估算费用" at the left; "退出", "停止处理" and "开始处理" at the right edge.
class BottomBar : public QWidget {
  Q_OBJECT

 public:
  explicit BottomBar(QWidget* parent = nullptr);

  QPushButton* settings_button;
  QPushButton* estimate_button;
  QPushButton* btn_quit;
  QPushButton* btn_stop;
  QPushButton* btn_start;
};

}  // namespace vq
