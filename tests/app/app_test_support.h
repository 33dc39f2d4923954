#pragma once

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QList>
#include <QMessageBox>
#include <QSemaphore>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "support/scripted_backend.h"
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

}  // namespace vq::test
