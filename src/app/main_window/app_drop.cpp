// Files and folders dropped on the input and output rows. Qt delivers drops on every platform;
// a drop anywhere in a row (its label and buttons included) counts for that row.
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "batch/batch_runner.h"
#include "main_window/app.h"
#include "main_window/drop_paths.h"
#include "main_window/path_rows.h"

namespace vq {

namespace {

// The two zone names link eventFilter, which picks one, to _handle_dnd_event, which branches on
// it.
const QString kInputZone = QStringLiteral("input");
const QString kOutputZone = QStringLiteral("output");

// A path as the platform writes it: its own separators, no trailing separator.
QString normal_form(const QString& path) {
  // cleanPath works with forward slashes, so it runs first and the separators are converted last.
  // On Windows "C:/books/" becomes "C:\books".
  return QDir::toNativeSeparators(QDir::cleanPath(path));
}

// The dropped paths in order: local files from the URL list, otherwise the dropped text read
// as a list of paths.
QStringList dropped_paths(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr) return paths;
  if (mime->hasUrls()) {
    for (const QUrl& url : mime->urls()) {
      // A URL that isn't a local file is kept as its full text, so the drop handlers can name it
      // in their log line when no such path exists.
      const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
      if (!path.trimmed().isEmpty()) paths.append(path);
    }
    // A URL list that gave nothing but blanks falls through to the text.
    if (!paths.isEmpty()) return paths;
  }
  for (const QString& item : App::_parse_drop_paths(mime->text())) {
    paths.append(item.startsWith(QStringLiteral("file:")) ? QUrl(item).toLocalFile() : item);
  }
  return paths;
}

bool is_file_drag(const QDropEvent* event) {
  // Text dragged inside the window (say from the log) is no file drop; the fields keep their
  // own handling for it.
  if (event->source() != nullptr) return false;
  const QMimeData* mime = event->mimeData();
  return mime != nullptr && (mime->hasUrls() || mime->hasText());
}

}  // namespace

void App::_install_native_file_drop() {
  // The entries are listed beside their rows because a line edit takes drops itself and would
  // insert the text. Drags over a row's other children that don't accept drops go up to the row.
  for (QWidget* target : std::initializer_list<QWidget*>{input_row_, input_row_->input_entry,
                                                         output_row_, output_row_->output_entry}) {
    target->setAcceptDrops(true);
    target->installEventFilter(this);
  }
  log_line(QStringLiteral("已启用拖入（Qt）：输入区可拖 TXT/文件夹，输出区可拖文件夹。"));
}

bool App::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return QWidget::eventFilter(watched, event);
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  QString zone;
  if (_widget_in_zone(widget, input_row_)) {
    zone = kInputZone;
  } else if (_widget_in_zone(widget, output_row_)) {
    zone = kOutputZone;
  }
  // The cast holds for all three types let through above, since Qt's drag-enter and drag-move
  // events derive from QDropEvent.
  auto* drop = static_cast<QDropEvent*>(event);
  if (zone.isEmpty() || !is_file_drag(drop)) return QWidget::eventFilter(watched, event);
  // Enter and move must be accepted too, or Qt never delivers the drop. Only the drop itself runs
  // the handler, and returning true keeps the line edit from also inserting the text.
  drop->acceptProposedAction();
  if (type == QEvent::Drop) _handle_dnd_event(*drop, zone);
  return true;
}

void App::_handle_dnd_event(const QDropEvent& event, const QString& zone) {
  const QStringList paths = dropped_paths(event.mimeData());
  if (paths.isEmpty()) {
    log_line(QStringLiteral("未识别到有效拖入路径。"));
    return;
  }
  // Only the first path counts when several are dropped. Exceptions are turned into log lines here
  // because they must not travel through Qt's event dispatch.
  try {
    if (zone == kInputZone) {
      _handle_input_drop(paths.first());
    } else if (zone == kOutputZone) {
      _handle_output_drop(paths.first());
    }
  } catch (const Error& e) {
    log_line(QStringLiteral("处理拖入失败：") + e.message());
  } catch (const std::exception& e) {
    log_line(QStringLiteral("处理拖入失败：") + QString::fromLocal8Bit(e.what()));
  }
}

QStringList App::_parse_drop_paths(const QString& data) {
  return parse_drop_paths(data);
}

void App::_handle_input_drop(const QString& path) {
  const QFileInfo info(path);
  // A file that resolves to no inputs is refused before any field changes. Folders aren't tested
  // this way, and a path that doesn't exist fails isFile() and is reported by the next check.
  if (info.isFile() && resolve_txt_inputs(path).files.isEmpty()) {
    log_line(QStringLiteral("拖入忽略：仅支持 TXT 文件，当前为 ") + info.fileName());
    return;
  }
  if (!info.exists()) {
    log_line(QStringLiteral("拖入路径不存在：") + path);
    return;
  }
  const QString input = normal_form(path);
  input_row_->input_entry->setText(input);
  const QString suggestion = suggest_output_dir_from_input(input);
  if (suggestion.isEmpty()) return;
  QLineEdit* output = output_row_->output_entry;
  // An output the user already has is kept, and the suggestion only goes to the log.
  if (output->text().trimmed().isEmpty()) {
    output->setText(suggestion);
  } else {
    log_line(QStringLiteral("已载入：%1；默认输出建议：%2")
                 .arg(QFileInfo(QDir::cleanPath(path)).fileName(), suggestion));
  }
}

void App::_handle_output_drop(const QString& path) {
  QFileInfo info(path);
  // A dropped file stands for the folder it lies in, so "/out/a.mp4" sets "/out".
  if (info.isFile()) info = QFileInfo(info.absolutePath());
  if (!info.isDir()) {
    log_line(QStringLiteral("拖入输出目录失败：") + path);
    return;
  }
  output_row_->output_entry->setText(normal_form(info.filePath()));
}

QList<QWidget*> App::_iter_widget_chain(QWidget* widget) {
  QList<QWidget*> chain;
  // The chain starts with the widget itself and ends with its window, which is included. A
  // dialog's widgets therefore never lead on to the window that owns the dialog, and a null widget
  // gives an empty chain.
  for (QWidget* w = widget; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
    chain.append(w);
  }
  return chain;
}

bool App::_widget_in_zone(QWidget* widget, const QWidget* zone) {
  const QList<QWidget*> chain = _iter_widget_chain(widget);
  return std::any_of(chain.begin(), chain.end(), [zone](const QWidget* w) { return w == zone; });
}

}  // namespace vq
