/*
 * Builds the settings window from a table of field definitions and moves values between AppCfg and
 * the line edits. Each FieldDef carries a target function that returns a reference into the
 * configuration; the constructor reads through it and _save writes through it. Until _save runs,
 * edits live in the widgets only, and remember_saved_state keeps a copy of their texts so that
 * has_unsaved_edits and reject can tell whether anything changed. _save asks the pronunciation
 * page for its rules before it changes the configuration. The cache row stands apart: clearing
 * takes effect once confirmed, without 保存.
 */
#include "dialogs/settings_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dialogs/pronunciation_tab.h"
#include "tts/clip_cache.h"
#include "widgets/widget_sizing.h"

namespace vq {

namespace {

// One line edit described as plain data. target must return a reference into the AppCfg it is
// given, since the same function serves for reading and for writing.
struct FieldDef {
  const char16_t* label;
  int width_chars;
  bool masked;
  std::function<QString&(AppCfg&)> target;
  const char16_t* default_when_empty;  // written instead of an empty text; null: none
  const char16_t* shown_when_empty;    // shown instead of an empty stored value; null: none
};

struct TabDef {
  const char16_t* title;
  QList<FieldDef> fields;
  const char16_t* note = nullptr;  // grey, under the fields
};

// The order here is the order of the tabs and, within a tab, of the rows. A new entry needs no
// other code: the constructor builds its edit and _save stores it. The texts are string literals,
// so the bare pointers stay valid after the list is gone.
QList<TabDef> tab_defs() {
  return {
      {u"阿里云",
       {
           {u"DashScope API Key：", 40, true,
            [](AppCfg& c) -> QString& { return c.aliyun.api_key; }, nullptr, nullptr},
           {u"模型 model：", 20, false, [](AppCfg& c) -> QString& { return c.aliyun.model; },
            u"cosyvoice-v1", nullptr},
           {u"默认发音人 speaker：", 20, false,
            [](AppCfg& c) -> QString& { return c.aliyun.speaker; }, u"longxiaochun", nullptr},
       }},
      {u"腾讯云",
       {
           {u"SecretId：", 40, false, [](AppCfg& c) -> QString& { return c.tencent.secret_id; },
            nullptr, nullptr},
           {u"SecretKey：", 40, true, [](AppCfg& c) -> QString& { return c.tencent.secret_key; },
            nullptr, nullptr},
           {u"Region：", 20, false, [](AppCfg& c) -> QString& { return c.tencent.region; },
            u"ap-guangzhou", nullptr},
           {u"默认 VoiceType：", 20, false,
            [](AppCfg& c) -> QString& { return c.tencent.voice_type; }, u"101004", nullptr},
       }},
      {u"百度云",
       {
           {u"AppID：", 30, false, [](AppCfg& c) -> QString& { return c.baidu.app_id; }, nullptr,
            nullptr},
           {u"API Key：", 40, false, [](AppCfg& c) -> QString& { return c.baidu.api_key; }, nullptr,
            nullptr},
           {u"Secret Key：", 40, true, [](AppCfg& c) -> QString& { return c.baidu.secret_key; },
            nullptr, nullptr},
       }},
      {u"火山/豆包",
       {
           {u"APP ID：", 40, false, [](AppCfg& c) -> QString& { return c.volcengine.app_id; },
            nullptr, nullptr},
           {u"Access Token：", 40, true,
            [](AppCfg& c) -> QString& { return c.volcengine.access_token; }, nullptr, nullptr},
           {u"Cluster：", 24, false, [](AppCfg& c) -> QString& { return c.volcengine.cluster; },
            u"volcano_tts", u"volcano_tts"},
           {u"默认 voice_type：", 40, false,
            [](AppCfg& c) -> QString& { return c.volcengine.voice_type; }, nullptr, nullptr},
       },
       u"说明：主界面音色框也可直接手输 voice_type"},
      // No account: where the other services take their keys, this one says it needs none.
      {u"微软Edge",
       {
           {u"默认音色 voice：", 30, false, [](AppCfg& c) -> QString& { return c.edge.voice; },
            u"zh-CN-XiaoxiaoNeural", nullptr},
       },
       u"微软Edge(在线) 无需密钥，不用注册账号；联网即可使用。"},
  };
}

// Maps a null pointer, which means none, to the empty text, which build_tab takes as no note and
// _save as no default.
QString text_or_empty(const char16_t* s) {
  return s ? QString::fromUtf16(s) : QString();
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent, AppCfg& cfg) : QDialog(parent), cfg_(cfg) {
  setWindowTitle(QStringLiteral("设置（云厂商密钥）"));
  setModal(false);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The window takes the size of its contents and cannot be resized.
  outer->setSizeConstraint(QLayout::SetFixedSize);

  tabs_ = new QTabWidget(this);
  auto* tabs_box = new QVBoxLayout;
  tabs_box->setContentsMargins(10, 10, 10, 10);
  tabs_box->addWidget(tabs_);
  outer->addLayout(tabs_box);

  for (const TabDef& tab : tab_defs()) {
    QList<Field> tab_fields;
    for (const FieldDef& def : tab.fields) {
      auto* edit = new QLineEdit;
      set_width_chars(edit, def.width_chars);
      if (def.masked) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
      }
      // A copy, so filling in the shown default leaves the configuration itself unchanged. An
      // empty cluster is shown as volcano_tts but is stored that way only when _save runs.
      QString value = def.target(cfg_);
      if (value.isEmpty() && def.shown_when_empty) value = QString::fromUtf16(def.shown_when_empty);
      edit->setText(value);
      tab_fields.append(Field{QString::fromUtf16(def.label), edit, def.target,
                              text_or_empty(def.default_when_empty)});
    }
    QWidget* page = build_tab(tab_fields, text_or_empty(tab.note));
    tabs_->addTab(page, QString::fromUtf16(tab.title));
    // One flat list over the tabs, in tab order; saved_texts_ is matched to it by index.
    fields_.append(tab_fields);
  }

  pronunciation_tab_ = new PronunciationTab(cfg_.pronunciations);
  tabs_->addTab(pronunciation_tab_, QStringLiteral("读音修正"));

  auto* cache_row = new QHBoxLayout;
  cache_row->setContentsMargins(10, 0, 10, 6);
  cache_row->setSpacing(6);
  cache_label_ = new QLabel(this);
  cache_label_->setObjectName(QStringLiteral("cache_label"));
  clear_cache_button_ = new QPushButton(QStringLiteral("清除缓存"), this);
  clear_cache_button_->setAutoDefault(false);
  cache_row->addWidget(cache_label_);
  cache_row->addWidget(clear_cache_button_);
  cache_row->addStretch(1);
  outer->addLayout(cache_row);
  refresh_cache_size();

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(10, 0, 10, 10);
  buttons->setSpacing(6);
  // Which build this is, for reports and for comparing with the package installed.
  if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty()) {
    auto* about = new QLabel(QStringLiteral("Voxquill %1").arg(version), this);
    about->setObjectName(QStringLiteral("version_label"));
    about->setStyleSheet(QStringLiteral("color: #888888;"));
    buttons->addWidget(about);
  }
  buttons->addStretch(1);
  close_button_ = new QPushButton(QStringLiteral("关闭"), this);
  save_button_ = new QPushButton(QStringLiteral("保存"), this);
  // Enter in a field must not close the window behind the user's back.
  close_button_->setAutoDefault(false);
  save_button_->setAutoDefault(false);
  buttons->addWidget(close_button_);
  buttons->addWidget(save_button_);
  outer->addLayout(buttons);

  connect(close_button_, &QPushButton::clicked, this, &QDialog::close);
  connect(save_button_, &QPushButton::clicked, this, [this] { _save(); });
  connect(clear_cache_button_, &QPushButton::clicked, this, [this] { clear_cache(); });
  // Comes last because it reads the filled fields and the pronunciation page. A default shown in
  // an empty field is thus part of the starting state and does not count as an edit.
  remember_saved_state();
}

// Trimmed as in _save, and taken from the widgets, not from cfg_: when an emptied Region is saved
// as ap-guangzhou, the field still shows nothing, and that empty text is what later edits are
// compared with.
void SettingsDialog::remember_saved_state() {
  saved_texts_.clear();
  for (const Field& f : fields_) saved_texts_.append(f.edit->text().trimmed());
  saved_rules_ = pronunciation_tab_->typed_rules();
}

bool SettingsDialog::has_unsaved_edits() const {
  for (qsizetype i = 0; i < fields_.size(); ++i) {
    if (fields_.at(i).edit->text().trimmed() != saved_texts_.value(i)) return true;
  }
  // Compared as typed, so a rule that cannot be used counts as an edit too, and asking does not
  // mark any row. A blank row does not count, but a changed order of rows does.
  return pronunciation_tab_->typed_rules() != saved_rules_;
}

// Esc, 关闭 and the title bar's close button all end here.
void SettingsDialog::reject() {
  if (!has_unsaved_edits()) {
    QDialog::reject();
    return;
  }
  QMessageBox ask(QMessageBox::Question, QStringLiteral("提示"),
                  QStringLiteral("设置已修改，关闭前要保存吗？"), QMessageBox::NoButton, this);
  // Kept to compare with clickedButton below; 取消 needs no pointer, because an answer that matches
  // neither already means cancel.
  QPushButton* save = ask.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
  QPushButton* discard = ask.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
  ask.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  ask.setDefaultButton(save);
  ask.exec();
  const QAbstractButton* answer = ask.clickedButton();
  // Cancelled, or the save failed and said why: the dialog stays open.
  if (answer == discard || (answer == save && _save(false))) QDialog::reject();
}

void SettingsDialog::refresh_cache_size() {
  QString text;
  // Opening the cache or reading its size can throw. The reason then takes the place of the size,
  // so the constructor, which calls this, still completes.
  try {
    const ClipCache cache(ClipCache::default_dir());
    text = QStringLiteral("片段缓存：%1（%2）")
               .arg(cache_size_text(cache.size_bytes()), QDir::toNativeSeparators(cache.dir()));
  } catch (const Error& e) {
    text = QStringLiteral("片段缓存不可用：") + e.message();
  }
  cache_label_->setText(text);
}

void SettingsDialog::clear_cache() {
  // The clips are what a re-run does not pay for again: the user agrees to the size first.
  try {
    // Serves only to name the size and the folder in the question; the deletion itself is done by
    // clear_default_clip_cache.
    const ClipCache cache(ClipCache::default_dir());
    const auto answer = QMessageBox::question(
        this, QStringLiteral("提示"),
        QStringLiteral(
            "确定清除片段缓存吗？将删除 %1（%2）。\n之后再合成这些句子，需要重新向语音服务请求。")
            .arg(cache_size_text(cache.size_bytes()), QDir::toNativeSeparators(cache.dir())),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    clear_default_clip_cache();
  } catch (const Error& e) {
    // Returns without refresh_cache_size, which would write over the reason.
    cache_label_->setText(QStringLiteral("清除缓存失败：") + e.message());
    return;
  }
  refresh_cache_size();
}

QWidget* SettingsDialog::build_tab(const QList<Field>& fields, const QString& note) {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setVerticalSpacing(0);
  int row = 0;
  for (const Field& f : fields) {
    auto* label = new QLabel(f.label, page);
    label->setContentsMargins(0, 4, 0, 4);
    grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The edit was made without a parent; from here on the page owns it.
    f.edit->setParent(page);
    grid->addWidget(f.edit, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    ++row;
  }
  if (!note.isEmpty()) {
    auto* label = new QLabel(note, page);
    label->setStyleSheet(QStringLiteral("color: #666666;"));
    label->setContentsMargins(0, 8, 0, 0);
    // Spans both columns. The ++ leaves row one past the last used row, where the stretch goes: 4
    // fields and a note fill rows 0 to 4, and row 5 takes the spare height.
    grid->addWidget(label, row++, 0, 1, 2, Qt::AlignLeft);
  }
  // Tabs with fewer rows keep their rows at the top.
  grid->setRowStretch(row, 1);
  return page;
}

// Needs the whole label, colon included: "API Key：" finds the field on the 百度云 tab and not
// "DashScope API Key：".
QLineEdit* SettingsDialog::field(const QString& label) const {
  for (const Field& f : fields_) {
    if (f.label == label) return f.edit;
  }
  return nullptr;
}

bool SettingsDialog::_save(bool confirm) {
  // A rule that cannot be used is never saved: the page shows why, and nothing is written.
  const std::optional<QList<PronunciationRule>> rules = pronunciation_tab_->rules();
  if (!rules) {
    tabs_->setCurrentWidget(pronunciation_tab_);
    return false;
  }
  cfg_.pronunciations = *rules;
  for (const Field& f : fields_) {
    const QString text = f.edit->text().trimmed();
    // A field holding only blanks counts as empty. An emptied model is stored as cosyvoice-v1,
    // while SecretId has no default and is stored empty.
    f.target(cfg_) = text.isEmpty() ? f.default_when_empty : text;
  }
  try {
    cfg_.save();
  } catch (const Error& e) {
    // The values stay in memory and serve the runs of this session.
    qWarning("settings not saved: %s", qUtf8Printable(e.message()));
    return false;
  }
  // Only after a successful write: if saving fails, changed fields still count as edited and
  // closing asks again.
  remember_saved_state();
  // reject passes false, since the window closes right after a successful save.
  if (confirm) {
    QMessageBox::information(
        this, QStringLiteral("提示"),
        QStringLiteral("设置已保存到：%1").arg(QDir::toNativeSeparators(AppCfg::default_path())));
  }
  return true;
}

}  // namespace vq
