#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "fake_speech.h"
#include "fake_ws_server.h"

namespace vq::fake {

// The DashScope CosyVoice task protocol: checks the bearer key at the upgrade (401 otherwise),
// checks every command as the service does, and answers a task with `audio` (or, when
// `performs`, the fake speaker's reading) split over three binary frames between result
// events. A task started with word_timestamp_enabled is answered sentence by sentence, as the
// service splits the text, each sentence's words (times in ms from the task's first audio,
// indices in characters of the sentence) growing on its sentence-synthesis events and whole on
// its sentence-end. `mode` makes it misbehave in the ways the service can.
class FakeDashScope : public FakeWsServer {
 public:
  enum class Mode {
    normal,
    task_failed,       // task-failed with `fail_message` right after run-task, then close
    close_mid_stream,  // one audio frame, then the connection is closed
    silent,            // never answers the text
    malformed_json,    // a text frame that is not JSON instead of the audio
    no_audio,          // task-finished without any audio
  };

  FakeDashScope(QString api_key, QByteArray audio);

  // The endpoint override for the client.
  QString url() const { return base_url() + QStringLiteral("/api-ws/v1/inference"); }

  Mode mode = Mode::normal;
  bool hang_upgrade = false;  // accept the connection but never answer the upgrade
  QString fail_message = QStringLiteral("[tts:]Engine return error code: 418");
  // The header's error_code of that task-failed (Arrearage, Throttling.RateQuota, ...).
  QString fail_code = QStringLiteral("InvalidParameter");

  QList<nlohmann::ordered_json> run_tasks;  // every run-task command received
  QStringList texts;                        // the text of every continue-task
  bool performs = false;
  QList<Speech> spoken;  // the reading behind each answered text

 protected:
  int check_handshake(const Handshake& request) override;
  void on_client(QWebSocket* client) override;

 private:
  struct Task;
  void on_command(QWebSocket* client, Task& task, const QString& message);
  void answer_with_words(QWebSocket* client, const std::string& task_id, const QString& text,
                         const Answer& answer);
  void fail_task(QWebSocket* client, const std::string& task_id, const char* code,
                 const QString& message);
  QString api_key_;
  QByteArray audio_;
};

}  // namespace vq::fake
