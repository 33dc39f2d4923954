// The voice widgets: which voices the name box offers for a backend, which voice is remembered
// for it, and the Volcengine picker.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <optional>

#include "config/voice_options.h"
#include "dialogs/edge_voice_dialog.h"
#include "dialogs/volcengine_voice_dialog.h"
#include "main_window/app.h"
#include "main_window/synthesis_panel.h"

namespace vq {

namespace {

const QString kVolcengine = QStringLiteral("volcengine");
const QString kEdge = QStringLiteral("edge");

// The hint beside the voice code: how this service's voices are chosen.
QString voice_hint(const QString& key) {
  if (key == kEdge) {
    return QStringLiteral("微软Edge无需密钥；可点“选择音色”按语言、性别筛选，也可直接填写音色名。");
  }
  if (key == u"aliyun") {
    return QStringLiteral("阿里云可在音色名称里选，也可直接填写音色编码（如 longxiaochun）。");
  }
  if (key == u"baidu") {
    return QStringLiteral("百度云可在音色名称里选，也可直接填写发音人编号（如 0、1、3、4）。");
  }
  if (key == u"tencent") {
    return QStringLiteral("腾讯云可在音色名称里选，也可直接填写 VoiceType（如 101001）。");
  }
  if (key == u"espeak") {
    return QStringLiteral("离线引擎无需网络和密钥；可在音色名称里选，也可直接填写语音（如 cmn）。");
  }
  return QStringLiteral("火山可点“选择音色”；支持收藏并持久化保存，也支持直接粘贴 voice_type。");
}

// The services whose voices "选择音色" can search and filter.
bool has_voice_picker(const QString& key) {
  return key == kVolcengine || key == kEdge;
}

// Shows `text` in the editable box; the list's current entry follows when the text is one of
// them, so opening the list starts at the shown voice.
void show_in_box(QComboBox* box, const QString& text, int index = -1) {
  box->setCurrentIndex(index);
  box->setEditText(text);
}

}  // namespace

void App::_reload_volcengine_voice_library() {
  volcengine_voices = load_volcengine_voice_library();
  volcengine_label_to_item.clear();
  volcengine_type_to_item.clear();
  for (const VoiceItem& voice : volcengine_voices) {
    volcengine_label_to_item.insert(voice.label, voice);
    volcengine_type_to_item.insert(voice.voice_type, voice);
  }
}

QList<VoiceItem> App::_ordered_volcengine_voices() const {
  return order_voices_for_display(volcengine_voices, volcengine_favorites);
}

QString App::_default_voice_for_backend(const QString& key) const {
  if (key == QStringLiteral("aliyun")) return dashscope_voice_code(cfg.aliyun.speaker.trimmed());
  if (key == QStringLiteral("tencent")) return cfg.tencent.voice_type.trimmed();
  if (key == QStringLiteral("baidu")) return QStringLiteral("0");
  if (key == kVolcengine) return cfg.volcengine.voice_type.trimmed();
  if (key == kEdge) return cfg.edge.voice.trimmed();
  return {};
}

void App::_set_voice_options_for_backend(const QString& key) {
  QComboBox* name_box = synthesis_->voice_row->cb_voice;
  QLineEdit* code_field = synthesis_->voice_code_row->voice_code_entry;
  synthesis_->voice_row->voice_picker_button->setEnabled(has_voice_picker(key));
  synthesis_->voice_code_row->note->setText(voice_hint(key));

  QList<VoiceOption> options;
  if (key == kVolcengine) {
    for (const VoiceItem& voice : _ordered_volcengine_voices()) {
      options.append({voice.label, voice.voice_type});
    }
  } else {
    options = voice_options_for(key);
  }
  name_box->clear();
  for (const VoiceOption& option : options) name_box->addItem(option.display);
  // A long label of the user's own voices would be cut off in a list only as wide as the box.
  QAbstractItemView* list = name_box->view();
  list->setMinimumWidth(list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width());

  const QString fallback = _default_voice_for_backend(key);
  if (!fallback.isEmpty()) {
    for (qsizetype i = 0; i < options.size(); ++i) {
      if (options.at(i).code == fallback) {
        show_in_box(name_box, options.at(i).display, static_cast<int>(i));
        code_field->setText(fallback);
        return;
      }
    }
  }
  if (key == kVolcengine || options.isEmpty() || !fallback.isEmpty()) {
    show_in_box(name_box, fallback);
    code_field->setText(fallback);
    return;
  }
  show_in_box(name_box, options.first().display, 0);
  code_field->setText(options.first().code);
}

void App::_persist_current_voice_for_backend(const QString& key) {
  QString value = synthesis_->voice_code_row->voice_code_entry->text().trimmed();
  if (value.isEmpty()) value = synthesis_->voice_row->cb_voice->currentText().trimmed();
  if (key == QStringLiteral("aliyun")) {
    cfg.aliyun.speaker = value;
  } else if (key == QStringLiteral("tencent")) {
    cfg.tencent.voice_type = value;
  } else if (key == kVolcengine) {
    cfg.volcengine.voice_type = value;
  } else if (key == kEdge) {
    cfg.edge.voice = value;
  }
}

void App::_save_volcengine_favorites() {
  QStringList sorted(volcengine_favorites.begin(), volcengine_favorites.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const QString& a, const QString& b) { return code_point_less(a, b); });
  cfg.volcengine.favorite_voice_types = sorted;
  cfg.save();
}

void App::on_backend_change() {
  _set_voice_options_for_backend(current_backend_key());
  _save_ui_state();
}

void App::on_voice_change() {
  const QString key = current_backend_key();
  QComboBox* name_box = synthesis_->voice_row->cb_voice;
  QLineEdit* code_field = synthesis_->voice_code_row->voice_code_entry;
  const QString typed = name_box->currentText().trimmed();

  if (key == kVolcengine && !typed.isEmpty()) {
    std::optional<VoiceItem> found;
    if (volcengine_label_to_item.contains(typed)) {
      found = volcengine_label_to_item.value(typed);
    } else if (volcengine_type_to_item.contains(typed)) {
      found = volcengine_type_to_item.value(typed);
    }
    if (found) {
      show_in_box(name_box, found->label, name_box->findText(found->label));
      code_field->setText(found->voice_type);
    } else {
      code_field->setText(typed);
    }
  } else if (key != kVolcengine) {
    for (const VoiceOption& option : voice_options_for(key)) {
      if (option.display == typed) {
        code_field->setText(option.code);
        break;
      }
    }
  }
  _persist_current_voice_for_backend(key);
  _save_ui_state();
}

void App::open_voice_picker() {
  if (current_backend_key() == kEdge) {
    open_edge_voice_picker();
    return;
  }
  if (current_backend_key() != kVolcengine) {
    QMessageBox::information(
        this, QStringLiteral("提示"),
        QStringLiteral("当前“选择音色”窗口只用于火山/豆包。其他后端可直接在音色名称里选或填写。"));
    return;
  }
  // One picker at a time: a second one would wait inside the first and the later answer would
  // overwrite the earlier one's favourites.
  if (voice_picker_) {
    voice_picker_->raise();
    voice_picker_->activateWindow();
    return;
  }

  QString current = synthesis_->voice_code_row->voice_code_entry->text().trimmed();
  if (current.isEmpty()) current = cfg.volcengine.voice_type;
  QPointer<App> alive(this);
  auto* dialog =
      new VolcengineVoiceDialog(this, _ordered_volcengine_voices(), current, volcengine_favorites);
  voice_picker_ = dialog;
  // Stars are kept as they are set: closing the picker without choosing a voice loses none.
  connect(dialog, &VolcengineVoiceDialog::favorites_changed, this,
          [this](const QStringList& favorites) {
            volcengine_favorites = QSet<QString>(favorites.begin(), favorites.end());
            guarded([this] { _save_volcengine_favorites(); });
          });
  const std::optional<VoicePickResult> result = dialog->wait();
  if (!alive) return;
  if (voice_picker_) voice_picker_->deleteLater();
  if (!result) return;

  volcengine_favorites =
      QSet<QString>(result->favorite_voice_types.begin(), result->favorite_voice_types.end());
  _save_volcengine_favorites();
  cfg.volcengine.voice_type = result->voice_type;
  // The main window stayed usable while the picker was open: when another service has been
  // chosen meanwhile, the widgets belong to it and only the Volcengine voice is remembered.
  if (current_backend_key() != kVolcengine) {
    cfg.save();
    return;
  }
  show_in_box(synthesis_->voice_row->cb_voice, result->label);
  synthesis_->voice_code_row->voice_code_entry->setText(result->voice_type);
  _save_ui_state();
  _set_voice_options_for_backend(kVolcengine);
}

}  // namespace vq

namespace vq {

void App::open_edge_voice_picker() {
  if (voice_picker_) {
    voice_picker_->raise();
    voice_picker_->activateWindow();
    return;
  }
  QString current = synthesis_->voice_code_row->voice_code_entry->text().trimmed();
  if (current.isEmpty()) current = cfg.edge.voice.trimmed();
  QPointer<App> alive(this);
  auto* dialog = new EdgeVoiceDialog(this, current);
  voice_picker_ = dialog;
  const std::optional<QString> chosen = dialog->wait();
  if (!alive) return;
  if (voice_picker_) voice_picker_->deleteLater();
  if (!chosen) return;
  cfg.edge.voice = *chosen;
  // Another service may have been chosen while the picker was open.
  if (current_backend_key() != kEdge) {
    cfg.save();
    return;
  }
  _set_voice_options_for_backend(kEdge);
  _save_ui_state();
}

}  // namespace vq
