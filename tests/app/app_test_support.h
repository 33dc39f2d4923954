#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "main_window/app.h"
#include "main_window/bottom_bar.h"
#include "main_window/path_rows.h"
#include "main_window/synthesis_panel.h"
#include "support/scripted_backend.h"
#include "support/test_util.h"
#include "tts/base_tts.h"

namespace vq::test {

// The window reads and writes config.json in the working directory: each test gets a fresh,
// empty one (with its own key for the protected secrets, never the user's) and the old one
// back afterwards.
class TempCwd {
 public:
  TempCwd() : old_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
    qputenv("VOXQUILL_KEY_DIR", QFile::encodeName(dir_.filePath(QStringLiteral("key"))));
  }
  ~TempCwd() {
    qunsetenv("VOXQUILL_KEY_DIR");
    QDir::setCurrent(old_);
  }
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  QString old_;
};

// Answers every message box that opens while it lives and keeps what each one said.
class MessageBoxWatcher : public QObject {
 public:
  struct Seen {
    QString title;
    QString text;
  };

  MessageBoxWatcher() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen.append({box->windowTitle(), box->text()});
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start();
  }

  QList<Seen> seen;

 private:
  QTimer timer_;
};

// Answers the next modal dialogs in turn, one answer each (accept with a choice, or cancel),
// and keeps their titles.
class DialogAnswerer : public QObject {
 public:
  using Answer = std::function<void(QDialog*)>;

  explicit DialogAnswerer(QList<Answer> answers) : answers_(std::move(answers)) {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible() || answers_.isEmpty()) return;
      titles.append(dialog->windowTitle());
      answers_.takeFirst()(dialog);
    });
    timer_.start();
  }

  static Answer cancel() {
    return [](QDialog* d) { d->reject(); };
  }
  static Answer choose_path(const QString& path) {
    return [path](QDialog* d) {
      auto* files = qobject_cast<QFileDialog*>(d);
      QVERIFY(files);
      files->selectFile(path);
      d->accept();  // through QDialog: the file dialog hides its accept()
    };
  }
  static Answer choose_color(const QColor& color) {
    return [color](QDialog* d) {
      auto* colors = qobject_cast<QColorDialog*>(d);
      QVERIFY(colors);
      colors->setCurrentColor(color);
      colors->accept();
    };
  }

  QStringList titles;

 private:
  QList<Answer> answers_;
  QTimer timer_;
};

// A backend whose every sentence waits until the test opens the gate, so a run can be caught
// in the middle of a file.
class GatedBackend : public BaseTTS {
 public:
  struct Gate {
    QSemaphore open;
    std::atomic<int> entered{0};
  };

  GatedBackend(std::shared_ptr<Gate> gate, const BackendArgs& args = {})
      : BaseTTS(QStringLiteral("GatedBackend"), args, {}),
        gate_(std::move(gate)),
        inner_(QList<QByteArray>{wav_of_ms(120)}) {}

  QString name() const override { return QStringLiteral("gated"); }
  void tts_to_file(const QString& text, const QString& out_path) override {
    ++gate_->entered;
    gate_->open.acquire();
    inner_.tts_to_file(text, out_path);
  }

 private:
  std::shared_ptr<Gate> gate_;
  ScriptedBackend inner_;
};

// The window's helpers for driving runs.
inline const QString kEspeak = QStringLiteral("离线(eSpeak)");

inline QStringList log_lines(const App& app) {
  QStringList lines = app.log_area()->toPlainText().split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Shows what is queued, then empties the log, so a test sees only its own lines (the window
// logs at start-up).
inline void clear_log(App& app) {
  app._process_ui_queue();
  app.log_area()->clear();
}

inline void select_backend(App& app, const QString& display) {
  QComboBox* box = app.synthesis_panel()->voice_row->backend_box;
  box->setCurrentIndex(box->findText(display));
}

// Input folder with the given TXT files, output folder beside it, offline backend chosen.
inline void prepare_run(App& app, const TempCwd& cwd, const QStringList& names) {
  for (const QString& name : names) {
    write_file(cwd.file(QStringLiteral("in/") + name), QStringLiteral("第一句。第二句。").toUtf8());
  }
  app.input_row()->input_entry->setText(cwd.file(QStringLiteral("in")));
  app.output_row()->output_entry->setText(cwd.file(QStringLiteral("out")));
  app.output_row()->open_after_check->setChecked(false);
  select_backend(app, kEspeak);
  app.on_backend_change();
  clear_log(app);
}

inline void use_scripted_backend(App& app) {
  app.runner_setup = [](BatchRunner& runner) {
    runner.backend_maker = [](const QString&, const BackendArgs& args) {
      return std::make_unique<ScriptedBackend>(QList<QByteArray>{wav_of_ms(150)}, args);
    };
  };
}

inline bool wait_until_idle(App& app) {
  return QTest::qWaitFor([&] { return app.bottom_bar()->btn_start->isEnabled(); }, 20000);
}

}  // namespace vq::test
