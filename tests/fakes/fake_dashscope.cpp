#include "fake_dashscope.h"

#include <memory>

namespace vq::fake {

namespace {

using json = nlohmann::ordered_json;

QString dump(const json& j) {
  return QString::fromStdString(j.dump());
}

json event(const std::string& name, const std::string& task_id, json payload = json::object()) {
  return {{"header", {{"task_id", task_id}, {"event", name}, {"attributes", json::object()}}},
          {"payload", std::move(payload)}};
}

std::string str(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return {};
  return j[key].get<std::string>();
}

// A member that must be an object; an empty object when it is missing or of another kind.
json obj(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_object()) return json::object();
  return j[key];
}

}  // namespace

FakeDashScope::FakeDashScope(QString api_key, QByteArray audio)
    : api_key_(std::move(api_key)), audio_(std::move(audio)) {}

int FakeDashScope::check_handshake(const Handshake& request) {
  if (request.path != u"/api-ws/v1/inference" && request.path != u"/api-ws/v1/inference/") {
    problems.append(QStringLiteral("upgrade to wrong path ") + request.path);
    return 404;
  }
  const QByteArray auth = request.header("Authorization");
  const QByteArray scheme = auth.left(7).toLower();
  if (scheme != "bearer " || auth.mid(7) != api_key_.toUtf8()) return 401;
  return hang_upgrade ? -1 : 0;
}

// What one connection has seen so far.
struct FakeDashScope::Task {
  std::string id;
  bool started = false;
  bool got_text = false;
};

void FakeDashScope::on_client(QWebSocket* client) {
  auto task = std::make_shared<Task>();
  QObject::connect(
      client, &QWebSocket::textMessageReceived, client,
      [this, client, task](const QString& message) { on_command(client, *task, message); });
  QObject::connect(client, &QWebSocket::binaryMessageReceived, client,
                   [this] { problems.append(QStringLiteral("client sent a binary frame")); });
}

void FakeDashScope::fail_task(QWebSocket* client, const std::string& task_id, const char* code,
                              const QString& message) {
  json failed = event("task-failed", task_id);
  failed["header"]["error_code"] = code;
  failed["header"]["error_message"] = message.toStdString();
  client->sendTextMessage(dump(failed));
  client->close();
}

void FakeDashScope::on_command(QWebSocket* client, Task& task, const QString& message) {
  const json command = json::parse(message.toStdString(), nullptr, false);
  if (command.is_discarded() || !command.is_object()) {
    problems.append(QStringLiteral("command is not JSON: ") + message);
    return fail_task(client, task.id, "InvalidParameter", QStringLiteral("Invalid JSON"));
  }
  const json header = obj(command, "header");
  const json payload = obj(command, "payload");
  const std::string action = str(header, "action");
  const std::string task_id = str(header, "task_id");
  if (str(header, "streaming") != "duplex") {
    problems.append(QStringLiteral("streaming is not duplex"));
  }

  if (action == "run-task") {
    run_tasks.append(command);
    const json params = obj(payload, "parameters");
    const bool valid = task.id.empty() && task_id.size() >= 32 &&
                       str(payload, "task_group") == "audio" && str(payload, "task") == "tts" &&
                       str(payload, "function") == "SpeechSynthesizer" &&
                       !str(payload, "model").empty() && !str(params, "voice").empty() &&
                       str(params, "text_type") == "PlainText" && payload.contains("input") &&
                       payload["input"] == json::object();
    if (!valid) {
      problems.append(QStringLiteral("bad run-task: ") + message);
      return fail_task(client, task_id, "InvalidParameter",
                       QStringLiteral("Missing required parameter! Please follow the protocol!"));
    }
    task.id = task_id;
    if (mode == Mode::task_failed)
      return fail_task(client, task_id, fail_code.toUtf8().constData(), fail_message);
    task.started = true;
    client->sendTextMessage(dump(event("task-started", task_id)));
    return;
  }

  if (!task.started || task_id != task.id) {
    problems.append(QStringLiteral("command before task-started or for another task: ") + message);
    return fail_task(client, task_id, "InvalidParameter", QStringLiteral("task not started"));
  }

  if (action == "continue-task") {
    const std::string text = str(obj(payload, "input"), "text");
    if (text.empty()) {
      return fail_task(client, task_id, "InvalidParameter",
                       QStringLiteral("Ensure input text is valid."));
    }
    task.got_text = true;
    texts.append(QString::fromStdString(text));
    switch (mode) {
      case Mode::silent:
      case Mode::no_audio:
        return;
      case Mode::malformed_json:
        client->sendTextMessage(QStringLiteral("{\"header\": {\"event\": "));
        return;
      case Mode::close_mid_stream:
        client->sendBinaryMessage(audio_.left(audio_.size() / 3));
        client->close(QWebSocketProtocol::CloseCodeBadOperation, QStringLiteral("internal error"));
        return;
      default:
        break;
    }
    client->sendTextMessage(
        dump(event("result-generated", task_id,
                   {{"output", {{"type", "sentence-begin"}, {"original_text", text}}}})));
    const qsizetype third = audio_.size() / 3;
    client->sendBinaryMessage(audio_.left(third));
    client->sendBinaryMessage(audio_.mid(third, third));
    client->sendBinaryMessage(audio_.mid(2 * third));
    client->sendTextMessage(
        dump(event("result-generated", task_id,
                   {{"output", {{"type", "sentence-end"}, {"original_text", text}}},
                    {"usage", {{"characters", text.size()}}}})));
    return;
  }

  if (action == "finish-task") {
    if (!task.got_text) problems.append(QStringLiteral("finish-task before any continue-task"));
    if (mode == Mode::silent) return;
    client->sendTextMessage(dump(event("task-finished", task_id, {{"output", json::object()}})));
    return;
  }

  problems.append(QStringLiteral("unknown action: ") + message);
}

}  // namespace vq::fake
