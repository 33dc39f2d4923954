// The main window on a 1366x768 laptop screen: its first size fits, and at that size every
// control can be reached. The offscreen platform gets that screen from a configuration file
// before the application starts.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "main_window/app.h"
#include "main_window/bottom_bar.h"
#include "support/test_util.h"

using namespace vq;

class FirstSizeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void fits_a_laptop_screen();
};

void FirstSizeTest::fits_a_laptop_screen() {
  QTemporaryDir cwd;
  const QString old = QDir::currentPath();
  QDir::setCurrent(cwd.path());
  {
    App app;
    const QRect screen = app.screen()->availableGeometry();
    QCOMPARE(screen.size(), QSize(1366, 768));
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    // Room is left for a title bar.
    QVERIFY2(app.height() <= 768 - 40, qPrintable(QString::number(app.height())));
    QCOMPARE(app.width(), 1030);

    // At the smallest size every control of every option page lies whole inside the window.
    QTabWidget* pages = app.options_tabs();
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      for (const QSize size : {app.size(), app.minimumSizeHint()}) {
        app.resize(size);
        QApplication::processEvents();
        QVERIFY(app.height() <= 768 - 40);
        const QRect inside = app.rect();
        for (QWidget* w : app.findChildren<QWidget*>()) {
          if (!w->isVisibleTo(&app) || !(qobject_cast<QPushButton*>(w) || qobject_cast<QLabel*>(w)))
            continue;
          const QRect at(w->mapTo(&app, QPoint(0, 0)), w->size());
          QVERIFY2(inside.contains(at),
                   qPrintable(pages->tabText(page) + u' ' +
                              QString::fromLatin1(w->metaObject()->className())));
        }
        const QPushButton* start = app.bottom_bar()->btn_start;
        QVERIFY(start->height() >= start->minimumSizeHint().height());
      }
    }
  }
  QDir::setCurrent(old);
}

int main(int argc, char** argv) {
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("screen.json"));
  vq::test::write_file(config, R"({"screens": [{"name": "laptop", "x": 0, "y": 0,
      "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
  QApplication app(argc, argv);
  FirstSizeTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "first_size_test.moc"
