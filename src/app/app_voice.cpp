// The voice widgets: which voices the name box offers for a backend, and which voice is
// remembered for it.
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>

#include "app.h"
#include "config/voice_options.h"
#include "synthesis_panel.h"

namespace vq {

namespace {

// Baidu has a fixed code because its choice is not written back to cfg below. An unknown key gives
// an empty string, which the caller treats as no remembered voice.
QString default_voice_for_backend(const AppCfg& cfg, const QString& key) {
  if (key == QStringLiteral("aliyun")) return cfg.aliyun.speaker.trimmed();
  if (key == QStringLiteral("tencent")) return cfg.tencent.voice_type.trimmed();
  if (key == QStringLiteral("baidu")) return QStringLiteral("0");
  if (key == QStringLiteral("volcengine")) return cfg.volcengine.voice_type.trimmed();
  return {};
}

}  // namespace

// Refills the name box, then settles both fields in this order: the remembered voice if it is
// listed, the remembered code as it stands if it is not, and the first option when nothing is
// remembered.
void App::_set_voice_options_for_backend(const QString& key) {
  QComboBox* name_box = synthesis_->voice_row->cb_voice;
  QLineEdit* code_field = synthesis_->voice_code_row->voice_code_entry;
  const QList<VoiceOption> options = voice_options_for(key);
  name_box->clear();
  for (const VoiceOption& option : options) name_box->addItem(option.display);

  const QString fallback = default_voice_for_backend(cfg, key);
  for (const VoiceOption& option : options) {
    if (!fallback.isEmpty() && option.code == fallback) {
      name_box->setEditText(option.display);
      code_field->setText(fallback);
      return;
    }
  }
  // A remembered code missing from the list goes into both fields unchanged, so a voice typed by
  // hand survives a switch of backend. With no options and nothing remembered, both fields end up
  // blank.
  if (options.isEmpty() || !fallback.isEmpty()) {
    name_box->setEditText(fallback);
    code_field->setText(fallback);
    return;
  }
  name_box->setEditText(options.first().display);
  code_field->setText(options.first().code);
}

// The code field wins, and the name box counts only when the code is blank. For a key without a
// branch here, the value is dropped.
void App::_persist_current_voice_for_backend(const QString& key) {
  QString value = synthesis_->voice_code_row->voice_code_entry->text().trimmed();
  if (value.isEmpty()) value = synthesis_->voice_row->cb_voice->currentText().trimmed();
  if (key == QStringLiteral("aliyun")) {
    cfg.aliyun.speaker = value;
  } else if (key == QStringLiteral("tencent")) {
    cfg.tencent.voice_type = value;
  } else if (key == QStringLiteral("volcengine")) {
    cfg.volcengine.voice_type = value;
  }
}

void App::on_backend_change() {
  _set_voice_options_for_backend(current_backend_key());
  _save_ui_state();
}

// The code field has to be updated before the voice is persisted, because persisting reads that
// field first; the other way round, the previous voice's code would be stored under the new name.
void App::on_voice_change() {
  const QString key = current_backend_key();
  const QString typed = synthesis_->voice_row->cb_voice->currentText().trimmed();
  for (const VoiceOption& option : voice_options_for(key)) {
    if (option.display == typed) {
      synthesis_->voice_code_row->voice_code_entry->setText(option.code);
      break;
    }
  }
  _persist_current_voice_for_backend(key);
  _save_ui_state();
}

void App::open_voice_picker() {
  if (current_backend_key() != QStringLiteral("volcengine")) {
    QMessageBox::information(
        this, QStringLiteral("提示"),
        QStringLiteral("当前“选择音色”窗口只用于火山/豆包。其他后端可直接在音色名称里选或填写。"));
  }
}

}  // namespace vq
