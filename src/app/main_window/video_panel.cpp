/*
 * Lays out the video export controls and keeps a separate path for each kind of background behind
 * a single path field. shown_kind_ says which kind the field now stands for, and paths_ holds the
 * others; the text in the field is newer than its slot until the kind changes. Changing the kind
 * therefore stores the field first and then refills it. load() and save() exchange the settings
 * with the stored interface state, and fill_snapshot() hands a run only the path of the chosen
 * kind.
 */
#include "main_window/video_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "batch/run_snapshot.h"
#include "config/app_cfg.h"
#include "main_window/app_tables.h"
#include "video/background.h"
#include "video/video_renderer.h"
#include "widgets/color_swatch.h"
#include "widgets/loose_spin_box.h"
#include "widgets/widget_sizing.h"

namespace vq {

namespace {

// A width of 0 sets none, for fields that get a minimum width and stretch with the row instead.
QLineEdit* field(QWidget* parent, const QString& name, const QString& text, int width_chars) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  if (width_chars > 0) set_width_chars(edit, width_chars);
  return edit;
}

QComboBox* box(QWidget* parent, const QString& name, const QStringList& entries, int chars) {
  auto* b = new QComboBox(parent);
  b->setObjectName(name);
  b->addItems(entries);
  set_width_chars(b, chars);
  return b;
}

// config.json's names of the background kinds, in the order of the box.
const char* const kKindKeys[] = {"color", "image", "folder", "video"};

}  // namespace

VideoPanel::VideoPanel(QWidget* parent) : QGroupBox(QStringLiteral("视频导出（可选）"), parent) {
  auto* rows = new QVBoxLayout(this);

  auto* first = new QHBoxLayout;
  make_video_check = new QCheckBox(QStringLiteral("同时生成带字幕的视频(MP4)"), this);
  make_video_check->setObjectName(QStringLiteral("make_video"));
  first->addWidget(make_video_check);
  first->addWidget(new QLabel(QStringLiteral("预设分辨率："), this));
  preset_box = new QComboBox(this);
  preset_box->setObjectName(QStringLiteral("preset_box"));
  for (const VideoPreset& preset : VIDEO_PRESETS) {
    preset_box->addItem(QString::fromUtf16(preset.name));
  }
  set_width_chars(preset_box, 22);
  first->addWidget(preset_box);
  first->addWidget(new QLabel(QStringLiteral("自定义分辨率："), this));
  video_w_entry = field(this, QStringLiteral("video_w"), QStringLiteral("1080"), 6);
  first->addWidget(video_w_entry);
  first->addWidget(new QLabel(QStringLiteral("x"), this));
  video_h_entry = field(this, QStringLiteral("video_h"), QStringLiteral("1920"), 6);
  first->addWidget(video_h_entry);
  first->addWidget(new QLabel(QStringLiteral("背景色："), this));
  bg_entry = field(this, QStringLiteral("bg_entry"), QStringLiteral("#111111"), 10);
  first->addWidget(bg_entry);
  bg_color_button = new QPushButton(QStringLiteral("选颜色"), this);
  first->addWidget(bg_color_button);
  color_preview = new ColorSwatch(3, this);
  color_preview->setObjectName(QStringLiteral("color_preview"));
  // The swatch is given the starting text here, so it matches the field from the first display.
  color_preview->set_color(bg_entry->text());
  first->addWidget(color_preview);
  first->addStretch(1);
  rows->addLayout(first);

  auto* second = new QHBoxLayout;
  second->addWidget(new QLabel(QStringLiteral("字幕字体(.ttf，可选)："), this));
  fontfile_entry = field(this, QStringLiteral("fontfile"), QString(), 0);
  fontfile_entry->setMinimumWidth(chars_px(fontfile_entry, 40));
  second->addWidget(fontfile_entry, 1);
  font_button = new QPushButton(QStringLiteral("选择"), this);
  second->addWidget(font_button);
  rows->addLayout(second);

  // The background: one box for its kind, one field for the path of that kind.
  auto* third = new QHBoxLayout;
  third->addWidget(new QLabel(QStringLiteral("背景："), this));
  // The four entries must follow the order of BackgroundKind, because the box index is cast
  // straight to it.
  bg_kind_box = box(this, QStringLiteral("bg_kind"),
                    {QStringLiteral("纯色"), QStringLiteral("背景图片"),
                     QStringLiteral("图片文件夹"), QStringLiteral("背景视频")},
                    10);
  third->addWidget(bg_kind_box);
  bg_path_entry = field(this, QStringLiteral("bg_path"), QString(), 0);
  bg_path_entry->setMinimumWidth(chars_px(bg_path_entry, 30));
  third->addWidget(bg_path_entry, 1);
  bg_path_button = new QPushButton(QStringLiteral("选择"), this);
  bg_path_button->setObjectName(QStringLiteral("bg_path_button"));
  third->addWidget(bg_path_button);
  third->addWidget(new QLabel(QStringLiteral("填充方式："), this));
  QStringList fits;
  for (const char16_t* name : BACKGROUND_FIT_DISPLAY) fits << QString::fromUtf16(name);
  // fill_snapshot(), load() and save() take index 1 of this box as Blur and any other as Cover, so
  // the display list must keep that order.
  bg_fit_box = box(this, QStringLiteral("bg_fit"), fits, 10);
  third->addWidget(bg_fit_box);
  rows->addLayout(third);

  auto* fourth = new QHBoxLayout;
  fourth->addWidget(new QLabel(QStringLiteral("背景音乐："), this));
  bgm_entry = field(this, QStringLiteral("bgm"), QString(), 0);
  bgm_entry->setMinimumWidth(chars_px(bgm_entry, 30));
  fourth->addWidget(bgm_entry, 1);
  bgm_button = new QPushButton(QStringLiteral("选择"), this);
  bgm_button->setObjectName(QStringLiteral("bgm_button"));
  fourth->addWidget(bgm_button);
  fourth->addWidget(new QLabel(QStringLiteral("音乐音量(dB)："), this));
  bgm_db_spin = new LooseSpinBox(-60, 20, 1, 5, -20, this);
  bgm_db_spin->setObjectName(QStringLiteral("bgm_db"));
  fourth->addWidget(bgm_db_spin);
  bgm_in_mp3_check = new QCheckBox(QStringLiteral("音频也混入音乐"), this);
  bgm_in_mp3_check->setObjectName(QStringLiteral("bgm_in_mp3"));
  fourth->addWidget(bgm_in_mp3_check);
  rows->addLayout(fourth);

  auto* fifth = new QHBoxLayout;
  fifth->addWidget(new QLabel(QStringLiteral("片头标题："), this));
  title_card_entry = field(this, QStringLiteral("title_card"), QString(), 0);
  title_card_entry->setPlaceholderText(QStringLiteral("留空则不显示"));
  title_card_entry->setMinimumWidth(chars_px(title_card_entry, 30));
  fifth->addWidget(title_card_entry, 1);
  fifth->addWidget(new QLabel(QStringLiteral("视频编码："), this));
  QStringList encodings;
  for (const char16_t* name : VIDEO_ENCODING_DISPLAY) encodings << QString::fromUtf16(name);
  encoding_box = box(this, QStringLiteral("video_encoding"), encodings, 8);
  // The enum value serves as the box index, so VIDEO_ENCODING_DISPLAY must follow the order of
  // VideoEncoding.
  encoding_box->setCurrentIndex(static_cast<int>(VideoEncoding::Balanced));
  encoding_box->setToolTip(QStringLiteral(
      "快速：最快，文件稍大\n均衡：默认，静态背景远快于实时\n高质量：较慢，适合再剪辑"));
  fifth->addWidget(encoding_box);
  rows->addLayout(fifth);

  // The box already stood at index 0 before the connection below was made, so the first kind has
  // to be shown by hand to disable the path controls.
  show_kind(0);
  connect(bg_kind_box, &QComboBox::currentIndexChanged, this, [this](int i) { show_kind(i); });
}

// The field must be stored before shown_kind_ changes, or the text would land in the new kind's
// slot. With "a.png" typed for kind 1, choosing index 3 puts "a.png" in paths_[1] and then shows
// paths_[3]. The colour has no path, so nothing is stored for kind 0. An index of -1, meaning no
// selection, counts as 0.
void VideoPanel::show_kind(int index) {
  if (shown_kind_ != 0) paths_[shown_kind_] = bg_path_entry->text().trimmed();
  shown_kind_ = std::clamp(index, 0, 3);
  refresh_path_field();
}

// Makes the field and its neighbours match shown_kind_. It overwrites the field's text, so any
// typed path must already be in paths_. For the colour the field is emptied and disabled, and the
// placeholder points to the colour field.
void VideoPanel::refresh_path_field() {
  const bool color = shown_kind_ == 0;
  bg_path_entry->setText(color ? QString() : paths_[shown_kind_]);
  bg_path_entry->setEnabled(!color);
  bg_path_button->setEnabled(!color);
  bg_fit_box->setEnabled(!color);
  bg_path_entry->setPlaceholderText(color ? QStringLiteral("使用上面的背景色") : QString());
}

// The clamp turns the index -1 of an unselected box into Color and keeps the result usable as an
// index into the four-element tables.
VideoPanel::BackgroundKind VideoPanel::background_kind() const {
  return static_cast<BackgroundKind>(std::clamp(bg_kind_box->currentIndex(), 0, 3));
}

// For the kind on show the field is read directly, since paths_ may still hold the text from
// before the user's last typing. The other kinds come from paths_.
QString VideoPanel::background_path(BackgroundKind kind) const {
  const int i = static_cast<int>(kind);
  return i == shown_kind_ ? bg_path_entry->text().trimmed() : paths_[i];
}

// The typed path is stored before the new one is written, so switching kinds loses nothing. When
// `kind` is already on show, `path` replaces what was typed. A path given with Color is ignored.
void VideoPanel::set_background(BackgroundKind kind, const QString& path) {
  const int i = static_cast<int>(kind);
  if (shown_kind_ != 0) paths_[shown_kind_] = bg_path_entry->text().trimmed();
  if (i != 0) paths_[i] = path;
  {
    // With signals blocked, show_kind() does not run from inside this change. The lines after the
    // block do its work, which is also needed when the index stays the same and no signal would
    // come.
    const QSignalBlocker quiet(bg_kind_box);
    bg_kind_box->setCurrentIndex(i);
  }
  shown_kind_ = i;
  refresh_path_field();
}

// At most one of the three background paths is filled, and all three are empty for the colour.
// Paths kept for other kinds stay out of the run.
void VideoPanel::fill_snapshot(RunSnapshot& snap) const {
  const QString path = background_path(background_kind());
  snap.bg_image = background_kind() == BackgroundKind::Image ? path : QString();
  snap.bg_folder = background_kind() == BackgroundKind::Folder ? path : QString();
  snap.bg_video = background_kind() == BackgroundKind::Video ? path : QString();
  snap.bg_fit = background_fit_key(bg_fit_box->currentIndex() == 1 ? BackgroundFit::Blur
                                                                   : BackgroundFit::Cover);
  snap.bgm = bgm_entry->text().trimmed();
  snap.bgm_in_mp3 = bgm_in_mp3_check->isChecked();
  // The clamp maps a box without a selection to the first encoding, so the cast yields one of the
  // values 0 to 2.
  snap.video_encoding = video_encoding_key(
      static_cast<VideoEncoding>(std::clamp(encoding_box->currentIndex(), 0, 2)));
  snap.title_card = title_card_entry->text().trimmed();
}

// Replaces all three paths without storing the field first, so text typed before the call is
// dropped in favour of the stored settings.
void VideoPanel::load(const UiStateCfg& cfg) {
  paths_[1] = cfg.video_bg_image;
  paths_[2] = cfg.video_bg_folder;
  paths_[3] = cfg.video_bg_video;
  int kind = 0;
  for (int i = 0; i < 4; ++i) {
    // Case and outer spaces are ignored, so " Image " selects kind 1. A name that matches no key
    // leaves kind at 0, the colour.
    if (cfg.video_bg.trimmed().toLower() == QLatin1String(kKindKeys[i])) kind = i;
  }
  {
    // Without the blocker show_kind() would run here and copy the field's old text over a path
    // that was just loaded.
    const QSignalBlocker quiet(bg_kind_box);
    bg_kind_box->setCurrentIndex(kind);
  }
  shown_kind_ = kind;
  refresh_path_field();
  // The comparison gives false or true, which becomes index 0 (Cover) or 1 (Blur).
  bg_fit_box->setCurrentIndex(background_fit_from_key(cfg.video_bg_fit) == BackgroundFit::Blur);
  bgm_entry->setText(cfg.video_bgm);
  bgm_db_spin->set_value(cfg.video_bgm_db);
  bgm_in_mp3_check->setChecked(cfg.video_bgm_in_mp3);
  encoding_box->setCurrentIndex(static_cast<int>(
      video_encoding_from_key(cfg.video_encoding).value_or(VideoEncoding::Balanced)));
  title_card_entry->setText(cfg.video_title_card);
}

// All three paths are written, not only the chosen one, so each kind finds its path again after a
// restart.
void VideoPanel::save(UiStateCfg& cfg) const {
  cfg.video_bg = QLatin1String(kKindKeys[static_cast<int>(background_kind())]);
  cfg.video_bg_image = background_path(BackgroundKind::Image);
  cfg.video_bg_folder = background_path(BackgroundKind::Folder);
  cfg.video_bg_video = background_path(BackgroundKind::Video);
  cfg.video_bg_fit =
      bg_fit_box->currentIndex() == 1 ? QStringLiteral("blur") : QStringLiteral("cover");
  cfg.video_bgm = bgm_entry->text().trimmed();
  // When the field holds no usable number, the level already in `cfg` is left as it was.
  if (const auto db = bgm_db_spin->value()) cfg.video_bgm_db = *db;
  cfg.video_bgm_in_mp3 = bgm_in_mp3_check->isChecked();
  cfg.video_encoding = video_encoding_key(
      static_cast<VideoEncoding>(std::clamp(encoding_box->currentIndex(), 0, 2)));
  cfg.video_title_card = title_card_entry->text().trimmed();
}

}  // namespace vq
