#pragma once

#include <gtest/gtest.h>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "fakes/volcengine_fake.h"
#include "support/test_util.h"

namespace vq::test {

// The real program run against the Volcengine fake, in a working folder of its own whose
// config.json holds the fake's credentials, with a clip cache of its own.
class CliWithVolcengineFake : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = dir_.path();
    cache_dir_ = dir_.filePath(QStringLiteral("cache"));
    write_file(dir_.filePath(QStringLiteral("config.json")),
               R"({"volcengine": {"app_id": "app-1", "access_token": "tok-1",
                                  "voice_type": "BV001_streaming"}})");
    fake_.audio_for = [this](const QString& text) {
      if (on_request) on_request(text);
      return audio_for_text ? audio_for_text(text) : fake::default_mp3();
    };
  }

  // Runs the CLI to its end while this thread serves the fake; the exit code, or -1 when the
  // process was killed.
  int run_cli(const QStringList& args, QString* output = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VOXQUILL_VOLCENGINE_ENDPOINT"), fake_.endpoint());
    env.insert(QStringLiteral("VOXQUILL_CACHE_DIR"), cache_dir_);
    env.insert(QStringLiteral("VOXQUILL_KEY_DIR"), dir_.filePath(QStringLiteral("keys")));
    for (auto it = extra_env.cbegin(); it != extra_env.cend(); ++it) env.insert(it.key(), *it);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work_);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    process_ = &p;
    p.start(QStringLiteral(VOXQUILL_CLI_PATH), args);
    if (on_started) on_started(p);
    loop.exec();
    process_ = nullptr;
    EXPECT_EQ(p.state(), QProcess::NotRunning);
    if (output) *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  QTemporaryDir dir_;
  QString work_;
  QString cache_dir_;
  fake::VolcengineFake fake_{QStringLiteral("app-1"), QStringLiteral("tok-1")};
  QMap<QString, QString> extra_env;
  std::function<void(const QString&)> on_request;
  std::function<QByteArray(const QString&)> audio_for_text;
  std::function<void(QProcess&)> on_started;
  QProcess* process_ = nullptr;  // the running program, inside run_cli
};

}  // namespace vq::test
