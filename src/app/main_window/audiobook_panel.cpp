/*
 * Builds the audiobook settings page, moves its values between widgets, configuration and run
 * snapshot, and previews the chapters of the first input file. A change of pattern, chapter
 * switch, title or input restarts a single-shot timer; when it fires, a worker thread reads the
 * script, and its finished signal fills the list and placeholders back in the window's thread. One
 * worker runs at a time, and a request made meanwhile sets a flag that causes one more pass.
 * Widgets and members are touched only in the window's thread; the worker gets copies and a shared
 * result.
 */
#include "main_window/audiobook_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>
#include <memory>

#include "batch/batch_runner.h"
#include "batch/number_settings.h"
#include "publish/cover_art.h"
#include "publish/m4b_writer.h"
#include "text/script.h"
#include "widgets/file_chooser.h"
#include "widgets/loose_spin_box.h"
#include "widgets/widget_sizing.h"

namespace vq {

namespace {

// Each change restarts this wait, so five keys typed 100 ms apart cause one listing, 300 ms after
// the last key.
constexpr int kListingDelayMs = 300;

QLabel* label(const QString& text, QWidget* parent) {
  return new QLabel(text, parent);
}

LooseSpinBox* spin(const QString& name, int from, int to, int step, int initial, QWidget* parent) {
  auto* s = new LooseSpinBox(from, to, step, 6, initial, parent);
  s->setObjectName(name);
  return s;
}

std::optional<double> read_decimal(const QString& text) {
  bool ok = false;
  const double v = QString(text).trimmed().replace(u'−', u'-').toDouble(&ok);
  return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

// Settings and chapter list share the width 3 to 2. Initial values are set before the signals are
// connected, so building the page starts no listing.
AudiobookPanel::AudiobookPanel(QWidget* parent) : QGroupBox(QStringLiteral("有声书"), parent) {
  auto* page = new QHBoxLayout(this);
  auto* grid = new QGridLayout;
  page->addLayout(grid, 3);

  // Row 1: chapters.
  auto* row1 = new QHBoxLayout;
  chapters_check = new QCheckBox(QStringLiteral("识别章节"), this);
  chapters_check->setObjectName(QStringLiteral("chapters_check"));
  chapters_check->setChecked(true);
  row1->addWidget(chapters_check);
  row1->addWidget(label(QStringLiteral("章节规则："), this));
  chapter_pattern_entry = new QLineEdit(this);
  chapter_pattern_entry->setObjectName(QStringLiteral("chapter_pattern"));
  chapter_pattern_entry->setPlaceholderText(QStringLiteral("正则表达式；留空用内置规则"));
  chapter_pattern_entry->setToolTip(
      QStringLiteral("内置规则：第…章/节/卷/回/集/部/篇、序章、楔子、番外、后记等、Chapter N、"
                     "Part N、Markdown # 和 ##。填写后只按这里的规则识别。"));
  row1->addWidget(chapter_pattern_entry, 1);
  row1->addWidget(label(QStringLiteral("章节停顿(ms)："), this));
  chapter_pause_spin = spin(QStringLiteral("chapter_pause_ms"), 0, 10000, 100, 1000, this);
  row1->addWidget(chapter_pause_spin);
  grid->addLayout(row1, 0, 0);

  pattern_error_label = new QLabel(this);
  pattern_error_label->setObjectName(QStringLiteral("pattern_error"));
  pattern_error_label->setStyleSheet(QStringLiteral("color: #C00000;"));
  pattern_error_label->setVisible(false);
  grid->addWidget(pattern_error_label, 1, 0);

  // Row 2: what the book is.
  auto* row2 = new QHBoxLayout;
  row2->addWidget(label(QStringLiteral("书名："), this));
  title_entry = new QLineEdit(this);
  title_entry->setObjectName(QStringLiteral("book_title"));
  title_entry->setPlaceholderText(QStringLiteral("默认取文件"));
  row2->addWidget(title_entry, 2);
  row2->addWidget(label(QStringLiteral("作者："), this));
  author_entry = new QLineEdit(this);
  author_entry->setObjectName(QStringLiteral("book_author"));
  row2->addWidget(author_entry, 1);
  row2->addWidget(label(QStringLiteral("封面："), this));
  cover_entry = new QLineEdit(this);
  cover_entry->setObjectName(QStringLiteral("cover_file"));
  cover_entry->setPlaceholderText(QStringLiteral("默认：按输入查找"));
  row2->addWidget(cover_entry, 2);
  cover_button = new QPushButton(QStringLiteral("选择"), this);
  row2->addWidget(cover_button);
  grid->addLayout(row2, 2, 0);

  // Row 3: which files.
  auto* row3 = new QHBoxLayout;
  m4b_check = new QCheckBox(QStringLiteral("输出有声书(M4B)"), this);
  m4b_check->setObjectName(QStringLiteral("output_m4b"));
  row3->addWidget(m4b_check);
  row3->addWidget(label(QStringLiteral("码率："), this));
  m4b_bitrate_box = new QComboBox(this);
  m4b_bitrate_box->setObjectName(QStringLiteral("m4b_kbps"));
  for (const int kbps : M4B_KBPS_CHOICES) {
    // The number is kept as item data, so load and write_to work with 64 rather than parsing a
    // text such as "64 kbit/s".
    m4b_bitrate_box->addItem(QStringLiteral("%1 kbit/s").arg(kbps), kbps);
  }
  row3->addWidget(m4b_bitrate_box);
  split_check = new QCheckBox(QStringLiteral("按章节分文件"), this);
  split_check->setObjectName(QStringLiteral("split_chapters"));
  row3->addWidget(split_check);
  read_along_check = new QCheckBox(QStringLiteral("输出有声电子书(朗读同步EPUB)"), this);
  read_along_check->setObjectName(QStringLiteral("output_read_along"));
  read_along_check->setToolTip(
      QStringLiteral("另存 <文件名>.readalong.epub：在 Thorium、Apple Books、Kobo 等阅读器中"
                     "边听边看，朗读到哪句（或哪个词）就高亮哪里"));
  row3->addWidget(read_along_check);
  read_along_unit_box = new QComboBox(this);
  read_along_unit_box->setObjectName(QStringLiteral("read_along_unit"));
  // load picks these two entries by position, sentence 0 and word 1, while write_to and store read
  // the data string. Reordering them breaks load.
  read_along_unit_box->addItem(QStringLiteral("按句高亮"), QStringLiteral("sentence"));
  read_along_unit_box->addItem(QStringLiteral("按词高亮"), QStringLiteral("word"));
  row3->addWidget(read_along_unit_box);
  row3->addStretch(1);
  grid->addLayout(row3, 3, 0);

  // Row 4: how it sounds.
  auto* row4 = new QHBoxLayout;
  row4->addWidget(label(QStringLiteral("响度标准化："), this));
  loudness_box = new QComboBox(this);
  loudness_box->setObjectName(QStringLiteral("loudness"));
  for (const LoudnessPreset& preset : LOUDNESS_PRESETS) {
    // Entries follow the order of LOUDNESS_PRESETS, because load and write_to use the box index as
    // the table index.
    loudness_box->addItem(QString::fromUtf16(preset.display));
  }
  row4->addWidget(loudness_box);
  row4->addWidget(label(QStringLiteral("峰值上限(dBTP)："), this));
  true_peak_entry = new QLineEdit(QStringLiteral("-1.5"), this);
  true_peak_entry->setObjectName(QStringLiteral("true_peak"));
  set_width_chars(true_peak_entry, 5);
  row4->addWidget(true_peak_entry);
  row4->addWidget(label(QStringLiteral("片头静音(ms)："), this));
  head_silence_spin = spin(QStringLiteral("head_silence_ms"), 0, 10000, 100, 0, this);
  row4->addWidget(head_silence_spin);
  row4->addWidget(label(QStringLiteral("片尾静音(ms)："), this));
  tail_silence_spin = spin(QStringLiteral("tail_silence_ms"), 0, 10000, 100, 0, this);
  row4->addWidget(tail_silence_spin);
  row4->addStretch(1);
  grid->addLayout(row4, 4, 0);

  chapter_list = new QTreeWidget(this);
  chapter_list->setObjectName(QStringLiteral("chapter_list"));
  chapter_list->setColumnCount(2);
  chapter_list->setHeaderLabels({QStringLiteral("章节"), QStringLiteral("句数")});
  chapter_list->setRootIsDecorated(false);
  chapter_list->header()->setStretchLastSection(false);
  chapter_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  chapter_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  chapter_list->setMinimumWidth(chars_px(chapter_list, 22));
  // As tall as the settings beside it, never taller: the page must not push the window up.
  chapter_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  page->addWidget(chapter_list, 2);

  listing_timer_ = new QTimer(this);
  listing_timer_->setSingleShot(true);
  listing_timer_->setInterval(kListingDelayMs);
  connect(listing_timer_, &QTimer::timeout, this, &AudiobookPanel::list_chapters);
  connect(chapter_pattern_entry, &QLineEdit::textChanged, this, [this] {
    // The pattern's error appears at once; only the file reading waits for the timer.
    check_pattern();
    schedule_listing();
  });
  connect(chapters_check, &QCheckBox::toggled, this, [this] { schedule_listing(); });
  connect(title_entry, &QLineEdit::textChanged, this, [this] { schedule_listing(); });
  connect(cover_button, &QPushButton::clicked, this, [this] {
    const QString file =
        choose_open_file(this, QStringLiteral("选择封面图片"), QString(),
                         QStringLiteral("图片 (*.jpg *.jpeg *.png *.webp);;全部文件 (*.*)"));
    // A cancelled dialog returns an empty string, which must not wipe the cover already entered.
    if (!file.isEmpty()) cover_entry->setText(file);
  });
  // Puts the hint row into the empty list without reading a file.
  show_chapters({}, {}, 0);
}

// Waits for a reading in progress to end by itself; the worker is not asked to stop early, so
// closing can take as long as that file does.
AudiobookPanel::~AudiobookPanel() {
  if (listing_thread_) listing_thread_->wait();
}

// Title, author and cover are not set here, since they belong to one book and are not kept in the
// configuration. Changing the chapter switch or pattern emits their signals, so loading can also
// schedule a listing.
void AudiobookPanel::load(const AudiobookCfg& cfg) {
  chapters_check->setChecked(cfg.chapters);
  chapter_pattern_entry->setText(cfg.chapter_pattern);
  chapter_pause_spin->set_value(cfg.chapter_pause_ms);
  m4b_check->setChecked(cfg.output_m4b);
  const int kbps = m4b_bitrate_box->findData(cfg.m4b_kbps);
  // findData gives -1 for a bitrate that is no longer offered; the first choice is then used
  // instead of an empty box.
  m4b_bitrate_box->setCurrentIndex(kbps < 0 ? 0 : kbps);
  split_check->setChecked(cfg.split_chapters);
  read_along_check->setChecked(cfg.output_read_along);
  read_along_unit_box->setCurrentIndex(cfg.read_along_unit == u"word" ? 1 : 0);
  loudness_box->setCurrentIndex(0);
  for (int i = 0; i < loudness_box->count(); ++i) {
    // Matches exactly; a stored loudness that equals no preset leaves entry 0 selected.
    if (LOUDNESS_PRESETS[i].lufs == cfg.loudness_lufs) loudness_box->setCurrentIndex(i);
  }
  true_peak_entry->setText(QString::number(cfg.true_peak_dbtp));
  head_silence_spin->set_value(cfg.head_silence_ms);
  tail_silence_spin->set_value(cfg.tail_silence_ms);
}

// Collects the plain settings through write_to on a scratch snapshot, so widgets are read in one
// place. Its result is ignored on purpose: a faulty pattern is still stored as typed. The four
// numbers reach cfg through keep below, not from the snapshot.
void AudiobookPanel::store(AudiobookCfg& cfg) const {
  RunSnapshot s;
  s.true_peak_dbtp = cfg.true_peak_dbtp;
  s.chapter_pause_ms = cfg.chapter_pause_ms;
  s.head_silence_ms = cfg.head_silence_ms;
  s.tail_silence_ms = cfg.tail_silence_ms;
  write_to(s);  // fields that cannot be read keep what the file had
  cfg.chapters = s.chapters;
  cfg.chapter_pattern = s.chapter_pattern;
  cfg.output_m4b = s.output_m4b;
  cfg.m4b_kbps = s.m4b_kbps;
  cfg.split_chapters = s.split_chapters;
  cfg.output_read_along = s.output_read_along;
  // Taken from the box because the snapshot holds only a yes or no for words, while the
  // configuration stores the unit's name.
  cfg.read_along_unit = read_along_unit_box->currentData().toString();
  cfg.loudness_lufs = s.loudness_lufs;
  // A value the check at Start would refuse is not kept either.
  const auto keep = [](const char* key, std::optional<double> v, auto& target) {
    // An unreadable or refused value leaves the target alone: with 1000 stored and the field
    // emptied, 1000 stays.
    if (v && accepts(number_setting_row(key), *v))
      target = static_cast<std::remove_reference_t<decltype(target)>>(*v);
  };
  keep("true_peak_dbtp", read_decimal(true_peak_entry->text()), cfg.true_peak_dbtp);
  keep("chapter_pause_ms", chapter_pause_spin->value(), cfg.chapter_pause_ms);
  keep("head_silence_ms", head_silence_spin->value(), cfg.head_silence_ms);
  keep("tail_silence_ms", tail_silence_spin->value(), cfg.tail_silence_ms);
}

// Copies the widgets into the snapshot and returns false if the pattern or any of the four numbers
// is unusable. It does not stop at the first problem: the remaining fields are still written, and
// an unreadable number keeps the value the snapshot came with. The peak's range is not checked
// here.
bool AudiobookPanel::write_to(RunSnapshot& s) const {
  s.chapters = chapters_check->isChecked();
  s.chapter_pattern = chapter_pattern_entry->text();
  s.book_title = title_entry->text().trimmed();
  s.book_author = author_entry->text().trimmed();
  s.cover_file = cover_entry->text().trimmed();
  s.output_m4b = m4b_check->isChecked();
  s.m4b_kbps = m4b_bitrate_box->currentData().toInt();
  s.split_chapters = split_check->isChecked();
  s.output_read_along = read_along_check->isChecked();
  s.read_along_words = read_along_unit_box->currentData().toString() == u"word";
  // A box with no selection reports -1, which the clamp turns into 0 before the table is indexed.
  const int preset = std::clamp(loudness_box->currentIndex(), 0,
                                static_cast<int>(std::size(LOUDNESS_PRESETS)) - 1);
  s.loudness_lufs = LOUDNESS_PRESETS[preset].lufs;
  bool ok = pattern_problem().isEmpty();
  if (const auto peak = read_decimal(true_peak_entry->text())) {
    s.true_peak_dbtp = *peak;
  } else {
    ok = false;
  }
  const std::pair<LooseSpinBox*, int*> numbers[] = {
      {chapter_pause_spin, &s.chapter_pause_ms},
      {head_silence_spin, &s.head_silence_ms},
      {tail_silence_spin, &s.tail_silence_ms},
  };
  for (const auto& [box, field] : numbers) {
    if (const std::optional<int> v = box->value()) {
      *field = *v;
    } else {
      ok = false;
    }
  }
  return ok;
}

// An empty string means no problem. Start, write_to, the red label and the listing all ask here,
// so they agree on which patterns are usable.
QString AudiobookPanel::pattern_problem() const {
  return chapter_pattern_error(chapter_pattern_entry->text()).value_or(QString());
}

void AudiobookPanel::check_pattern() {
  const QString problem = pattern_problem();
  pattern_error_label->setText(problem);
  pattern_error_label->setVisible(!problem.isEmpty());
}

// Paths are compared trimmed, so added spaces around the same path do not erase a title the user
// has typed.
void AudiobookPanel::set_input(const QString& path) {
  if (path.trimmed() == input_) return;
  input_ = path.trimmed();
  // The title, author and cover belong to the book: another input starts from its own.
  for (QLineEdit* entry : {title_entry, author_entry, cover_entry}) entry->clear();
  // Needed even though clearing the title can schedule a listing: clearing an already empty field
  // emits no signal.
  schedule_listing();
}

// Starting a running QTimer restarts it, which is what merges a burst of changes into one listing.
void AudiobookPanel::schedule_listing() {
  listing_timer_->start();
}

// Takes the settings from the widgets, reads the first input file on a worker thread and shows the
// outcome when that thread finishes. Called by the timer, and again by the finished handler if
// something changed meanwhile.
void AudiobookPanel::list_chapters() {
  if (listing_thread_) {
    listing_again_ = true;  // the settings changed while a file was being read
    return;
  }
  // A bad pattern ends here, so the last good chapter list stays in view while the user is still
  // typing.
  if (!pattern_problem().isEmpty()) return;
  ScriptOptions options;
  options.chapters = chapters_check->isChecked();
  options.chapter_pattern = chapter_pattern_entry->text();
  const QString title = title_entry->text().trimmed();
  // Filled by the worker and read only after it has finished, so no lock is needed.
  struct Result {
    QString error;
    std::vector<ChapterSummary> chapters;
    int files = 0;
    ScriptMeta meta;
    QString cover;  // where the cover comes from when the field is left empty
  };
  // Shared by the worker and the finished handler, so it lives until both have let go of it.
  auto result = std::make_shared<Result>();
  // Copied because the worker must not read a member that set_input may change at the same time.
  const QString input = input_;
  listing_thread_ = QThread::create([result, input, options, title] {
    try {
      const TxtInputs inputs = resolve_txt_inputs(input);
      // Set before the early return: with no files the count is 0 and the error empty, which leads
      // to the hint row.
      result->files = static_cast<int>(inputs.files.size());
      if (inputs.files.isEmpty()) return;
      // Only the first file is read, since this is a preview; the others just count towards the
      // header.
      Script script = read_script(inputs.files.first(), options);
      result->meta = script.meta;
      QStringList notes;
      // The empty first argument stands for no cover entered by hand, so this finds what an empty
      // field would lead to. The source is cut from the last note: "封面：a.jpg" gives "a.jpg", and a
      // note without that prefix gives an empty string.
      if (find_cover({}, inputs.files.first(), script.meta.cover, notes) && !notes.isEmpty()) {
        result->cover = notes.last().section(QStringLiteral("封面："), 1);
      }
      // If the script does not open with a heading, the typed title names its first chapter. The
      // chapters test must come first, because front() on an empty list is undefined.
      if (!title.isEmpty() && !script.chapters.empty() && !script.cues.front().heading) {
        script.chapters.front().title = title;
      }
      result->chapters = chapter_summary(script);
    } catch (const Error& e) {
      // The error travels as text, because an exception must not leave the thread's function; it
      // becomes the only row of the list.
      result->error = e.message();
    }
  });
  // With the panel as context the handler runs in the panel's thread, where widgets may be
  // touched. It is connected before start, so even a very short reading is not missed.
  connect(listing_thread_, &QThread::finished, this, [this, result] {
    listing_thread_->deleteLater();
    // Must be cleared before list_chapters is called below; otherwise that call would see a busy
    // worker and only set the flag again.
    listing_thread_ = nullptr;
    show_chapters(result->error, result->chapters, result->files);
    // What the run takes when the fields stay empty: the book's own.
    const auto shown = [](const QString& value, const QString& fallback) {
      // A value found in the book is shown with the "默认：" prefix; after an error the values are
      // empty and the fallbacks appear.
      return value.isEmpty() ? fallback : QStringLiteral("默认：") + value;
    };
    title_entry->setPlaceholderText(shown(result->meta.title, QStringLiteral("默认取文件")));
    author_entry->setPlaceholderText(shown(result->meta.author, QString()));
    cover_entry->setPlaceholderText(shown(result->cover, QStringLiteral("无封面")));
    // However many requests came in during the reading, one more pass covers them, since it takes
    // the settings afresh. It starts at once, without the timer's delay.
    if (listing_again_) {
      listing_again_ = false;
      list_chapters();
    }
  });
  listing_thread_->start();
}

// Shows one of three things: the error, a hint when there are no chapters, or one row per chapter
// with its number of cues. An error wins over any chapters passed with it.
void AudiobookPanel::show_chapters(const QString& error,
                                   const std::vector<ChapterSummary>& chapters, int files) {
  chapter_list->clear();
  QString header = QStringLiteral("章节");
  if (!error.isEmpty()) {
    // Rows are created with the tree as parent, so the tree owns them and the clear() above
    // deletes them on the next pass.
    auto* item = new QTreeWidgetItem(chapter_list, {error});
    item->setToolTip(0, error);
  } else if (chapters.empty()) {
    new QTreeWidgetItem(chapter_list, {QStringLiteral("选择输入后在此列出章节")});
  } else {
    // With 12 chapters and 3 files the header reads "章节（12 章，第 1/3 个文件）", telling the user that
    // only the first file is listed.
    header = files > 1
                 ? QStringLiteral("章节（%1 章，第 1/%2 个文件）").arg(chapters.size()).arg(files)
                 : QStringLiteral("章节（%1 章）").arg(chapters.size());
    for (const ChapterSummary& chapter : chapters) {
      auto* item =
          new QTreeWidgetItem(chapter_list, {chapter.title, QString::number(chapter.cues)});
      item->setToolTip(0, chapter.title);
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  chapter_list->setHeaderLabels({header, QStringLiteral("句数")});
  // Sent after every refill, errors and the hint row included, so a listener must not take it as a
  // sign that chapters were found.
  Q_EMIT chapters_listed();
}

}  // namespace vq
