// "试听" with the offline engine: the sample is spoken off the GUI thread, through the
// pronunciation rules and the clip cache, and the MP3 is handed to the player.
#include <QSignalSpy>
#include <mutex>

#include "app_test_support.h"
#include "audio/audio_clip.h"
#include "jobs/audition_job.h"
#include "tts/factory.h"

using namespace vq;
using namespace vq::test;

// Both slots build their own App in a fresh TempCwd, press the real button and wait for
// AuditionJob::finished. Log lines travel through the UI queue, so _process_ui_queue() comes
// before the log is read.
class AppAuditionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void plays_a_sample_of_the_offline_engine();
  void failure_shows_the_service_message();
};

void AppAuditionTest::plays_a_sample_of_the_offline_engine() {
  TempCwd cwd;
  App app;
  write_file(cwd.file(QStringLiteral("课.txt")),
             QStringLiteral("重庆的火锅很有名，大家都喜欢吃。").toUtf8());
  app.input_row()->input_entry->setText(cwd.file(QStringLiteral("课.txt")));
  app.cfg.pronunciations = {{QStringLiteral("重庆"), QStringLiteral("崇庆"), false}};
  select_backend(app, kEspeak);
  app.on_backend_change();
  clear_log(app);

  QStringList played;
  QStringList heard;
  // Guards heard, which the wrapped engine fills off the GUI thread while the slot reads it here.
  std::mutex heard_mutex;
  AuditionJob* job = app.audition_job();
  job->player = [&played](const QString& mp3) { played.append(mp3); };
  job->audio_output_present = [] { return true; };
  // The real offline engine, with the texts it is asked for noted down.
  job->backend_maker = [&](const QString& key, const BackendArgs& args) {
    // Wraps the real engine and forwards its name, identity, cost and limit, so that callers see
    // the engine's own answers and just the spoken texts are tapped.
    struct Noting : BaseTTS {
      Noting(std::unique_ptr<BaseTTS> inner, std::function<void(const QString&)> note)
          : BaseTTS(QStringLiteral("Noting"), {}, {}),
            inner_(std::move(inner)),
            note_(std::move(note)) {}
      QString name() const override { return inner_->name(); }
      QMap<QString, QString> audio_identity() const override { return inner_->audio_identity(); }
      int64_t request_cost(const QString& text) const override {
        return inner_->request_cost(text);
      }
      int64_t request_limit() const override { return inner_->request_limit(); }
      void tts_to_file(const QString& text, const QString& out_path) override {
        // Noted before the engine speaks, so a request that throws is counted too.
        note_(text);
        inner_->tts_to_file(text, out_path);
      }
      std::unique_ptr<BaseTTS> inner_;
      std::function<void(const QString&)> note_;
    };
    return std::make_unique<Noting>(create_backend(key, args), [&](const QString& text) {
      std::lock_guard lock(heard_mutex);
      heard.append(text);
    });
  };
  QSignalSpy finished(job, &AuditionJob::finished);

  QPushButton* button = app.synthesis_panel()->voice_row->audition_button;
  QCOMPARE(button->text(), QStringLiteral("试听"));
  button->click();
  // Still running right after click() returned, so the work does not hold up the window and the
  // next press meets a busy job.
  QVERIFY(job->running());
  button->click();  // refused while the first is running
  QVERIFY(finished.wait(60000));
  // Drains the queue by hand instead of waiting for its next poll.
  app._process_ui_queue();
  QCOMPARE(played.size(), 1);
  const AudioClip clip = decode_file(played.first());
  QVERIFY2(clip.length_ms() > 300, qPrintable(QString::number(clip.length_ms())));
  {
    std::lock_guard lock(heard_mutex);
    // One entry shows that the refused press asked for nothing. The rule has turned 重庆 into 崇庆 in
    // the spoken text, while the log line checked below keeps the spelling of the file.
    QCOMPARE(heard, QStringList{QStringLiteral("崇庆的火锅很有名，大家都喜欢吃。")});
  }
  const QStringList lines = log_lines(app);
  QVERIFY2(lines.contains(QStringLiteral("试听仍在进行中，请稍候。")),
           qPrintable(lines.join(u'|')));
  QVERIFY2(lines.contains(QStringLiteral("试听：重庆的火锅很有名，大家都喜欢吃。")),
           qPrintable(lines.join(u'|')));

  // Listening again costs no request.
  button->click();
  QVERIFY(finished.wait(60000));
  QCOMPARE(played.size(), 2);
  QVERIFY(played.at(1) != played.at(0));  // the player may still hold the first file
  {
    std::lock_guard lock(heard_mutex);
    // Still 1 although the sample was played a second time: the clip came from the cache, not from
    // the engine.
    QCOMPARE(heard.size(), 1);
  }

  // Without a sound output nothing is played: the log says so and names the sample kept for
  // another player.
  job->audio_output_present = [] { return false; };
  // Nothing here creates the folder "kept", so decoding the sample below also shows that the job
  // made it.
  job->kept_sample_path = cwd.file(QStringLiteral("kept/试听示例.mp3"));
  clear_log(app);
  button->click();
  QVERIFY(finished.wait(60000));
  app._process_ui_queue();
  // The count stays at 2, so the player was not called a third time.
  QCOMPARE(played.size(), 2);
  QVERIFY(decode_file(job->kept_sample_path).length_ms() > 300);
  QVERIFY2(log_lines(app).last().contains(QStringLiteral("没有可用的音频输出设备")) &&
               log_lines(app).last().contains(QDir::toNativeSeparators(job->kept_sample_path)),
           qPrintable(log_lines(app).join(u'|')));
}

void AppAuditionTest::failure_shows_the_service_message() {
  TempCwd cwd;
  // A key set on the machine would let the request go out. The variable stays unset for the rest
  // of this process.
  qunsetenv("DASHSCOPE_API_KEY");
  App app;
  select_backend(app, QStringLiteral("阿里云"));
  app.on_backend_change();
  clear_log(app);
  QStringList played;
  app.audition_job()->player = [&played](const QString& mp3) { played.append(mp3); };
  QSignalSpy finished(app.audition_job(), &AuditionJob::finished);
  app.synthesis_panel()->voice_row->audition_button->click();
  QVERIFY(finished.wait(60000));
  // On failure the signal still comes, with an empty string as its first argument.
  QCOMPARE(finished.first().first().toString(), QString());
  QVERIFY(played.isEmpty());
  app._process_ui_queue();
  const QStringList lines = log_lines(app);
  // No input is chosen, so the sample falls back to the built-in text.
  QCOMPARE(lines.first(), QStringLiteral("试听：预览字幕示例"));
  // The prefix "试听失败：" has 5 characters, so a size above 6 asks for at least two characters of
  // actual message.
  QVERIFY2(lines.size() == 2 && lines.at(1).startsWith(QStringLiteral("试听失败：")) &&
               lines.at(1).size() > 6,
           qPrintable(lines.join(u'|')));
}

QTEST_MAIN(AppAuditionTest)
#include "app_audition_test.moc"
