#pragma once

class QCoreApplication;

namespace vq {

// Qt's own texts (the buttons of message boxes, the file and colour dialogs, sizes such as
// "0 字节") in Chinese like the rest of the window, whatever the system's language. Uses the
// translations installed with Qt (qtbase_zh_CN); without them those texts stay in English.
void install_chinese_ui(QCoreApplication& app);

}  // namespace vq
