/*
 * Plays the server side of DashScope's speech synthesis over a WebSocket. check_handshake() judges
 * the upgrade, on_client() gives each connection its own Task, and on_command() takes run-task,
 * continue-task and finish-task in that order, answering with JSON events and binary audio frames.
 * `mode` selects the failure to act out. Protocol mistakes by the client collect in `problems`,
 * which all connections share, as they do the lists of run-task commands, texts and speech.
 */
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

// Missing, wrong kind and empty all come back as "", so callers test only for that. contains() has
// to come first: operator[] on a const json must not be given an absent key.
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

// Gives 0 for a good request, an HTTP status for a bad one, and -1 for a good one while
// hang_upgrade is set. A wrong path is also noted in `problems`, a wrong key is not.
int FakeDashScope::check_handshake(const Handshake& request) {
  if (request.path != u"/api-ws/v1/inference" && request.path != u"/api-ws/v1/inference/") {
    problems.append(QStringLiteral("upgrade to wrong path ") + request.path);
    return 404;
  }
  const QByteArray auth = request.header("Authorization");
  // "bearer " is 7 bytes long. The scheme is matched in any case, the key exactly.
  const QByteArray scheme = auth.left(7).toLower();
  if (scheme != "bearer " || auth.mid(7) != api_key_.toUtf8()) return 401;
  return hang_upgrade ? -1 : 0;
}

// What one connection has seen so far.
struct FakeDashScope::Task {
  // Empty until a run-task passes its checks, so a filled id marks a second run-task as invalid.
  std::string id;
  // Set just before task-started is sent; Mode::task_failed fills the id but leaves this false.
  bool started = false;
  bool got_text = false;
  bool word_times = false;
};

void FakeDashScope::on_client(QWebSocket* client) {
  // The lambda below holds the shared pointer, so the Task lives as long as the client's
  // connection to it.
  auto task = std::make_shared<Task>();
  QObject::connect(
      client, &QWebSocket::textMessageReceived, client,
      [this, client, task](const QString& message) { on_command(client, *task, message); });
  QObject::connect(client, &QWebSocket::binaryMessageReceived, client,
                   [this] { problems.append(QStringLiteral("client sent a binary frame")); });
}

// Ends the exchange: the client gets the task-failed event first, then the close.
void FakeDashScope::fail_task(QWebSocket* client, const std::string& task_id, const char* code,
                              const QString& message) {
  json failed = event("task-failed", task_id);
  failed["header"]["error_code"] = code;
  failed["header"]["error_message"] = message.toStdString();
  client->sendTextMessage(dump(failed));
  client->close();
}

void FakeDashScope::on_command(QWebSocket* client, Task& task, const QString& message) {
  // With exceptions turned off, bad JSON gives a discarded value, tested next, instead of a throw.
  const json command = json::parse(message.toStdString(), nullptr, false);
  if (command.is_discarded() || !command.is_object()) {
    problems.append(QStringLiteral("command is not JSON: ") + message);
    return fail_task(client, task.id, "InvalidParameter", QStringLiteral("Invalid JSON"));
  }
  const json header = obj(command, "header");
  const json payload = obj(command, "payload");
  const std::string action = str(header, "action");
  const std::string task_id = str(header, "task_id");
  // Only noted; the command is still carried out.
  if (str(header, "streaming") != "duplex") {
    problems.append(QStringLiteral("streaming is not duplex"));
  }

  if (action == "run-task") {
    // Kept before validation, so rejected commands are listed too.
    run_tasks.append(command);
    const json params = obj(payload, "parameters");
    // A UUID passes the length test with hyphens (36) or without (32). `input` has to be there but
    // empty, since the text comes with continue-task.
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
    task.word_times = params.contains("word_timestamp_enabled") &&
                      params["word_timestamp_enabled"].is_boolean() &&
                      params["word_timestamp_enabled"].get<bool>();
    // The temporary from toUtf8() lives until the call returns, so the pointer stays valid inside
    // fail_task().
    if (mode == Mode::task_failed)
      return fail_task(client, task_id, fail_code.toUtf8().constData(), fail_message);
    task.started = true;
    client->sendTextMessage(dump(event("task-started", task_id)));
    return;
  }

  // Guards every action but run-task, unknown ones included.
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
    // silent and no_audio act alike here and part at finish-task, where only silent withholds
    // task-finished.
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
    const QString said = QString::fromStdString(text);
    const Answer answer =
        answer_for(said, performs, false, false, [this](const QString&) { return audio_; });
    spoken.append(answer.speech);
    if (task.word_times) return answer_with_words(client, task_id, said, answer);
    const QByteArray& audio = answer.audio;
    client->sendTextMessage(
        dump(event("result-generated", task_id,
                   {{"output", {{"type", "sentence-begin"}, {"original_text", text}}}})));
    // The last frame takes the remainder: 10 bytes go out as 3, 3 and 4.
    const qsizetype third = audio.size() / 3;
    client->sendBinaryMessage(audio.left(third));
    client->sendBinaryMessage(audio.mid(third, third));
    client->sendBinaryMessage(audio.mid(2 * third));
    client->sendTextMessage(
        dump(event("result-generated", task_id,
                   {{"output", {{"type", "sentence-end"}, {"original_text", text}}},
                    {"usage", {{"characters", text.size()}}}})));
    return;
  }

  if (action == "finish-task") {
    if (!task.got_text) problems.append(QStringLiteral("finish-task before any continue-task"));
    if (mode == Mode::silent) return;
    // The socket stays open after this event; closing it is left to the client.
    client->sendTextMessage(dump(event("task-finished", task_id, {{"output", json::object()}})));
    return;
  }

  problems.append(QStringLiteral("unknown action: ") + message);
}

// Sends, for each sentence, a begin event, two pairs of word list and audio frame, and an end
// event. The frames joined in order give the whole audio.
void FakeDashScope::answer_with_words(QWebSocket* client, const std::string& task_id,
                                      const QString& text, const Answer& answer) {
  // The service's sentences: up to and with each sentence mark.
  static const QString kEnds = QStringLiteral("。！？!?");
  std::vector<std::pair<qsizetype, qsizetype>> sentences;
  qsizetype from = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A run of marks closes one sentence, at its last mark: "Hi?! Go" splits into [0, 4) and,
    // through the tail case below, [4, 7).
    if (kEnds.contains(text[i]) && (i + 1 == text.size() || !kEnds.contains(text[i + 1]))) {
      sentences.emplace_back(from, i + 1);
      from = i + 1;
    }
  }
  if (from < text.size()) sentences.emplace_back(from, text.size());
  const QByteArray& audio = answer.audio;
  qsizetype sent_bytes = 0;
  int characters = 0;
  for (size_t index = 0; index < sentences.size(); ++index) {
    const auto [begin, end] = sentences[index];
    const QString sentence = text.mid(begin, end - begin);
    // Units hold UTF-16 offsets into the whole text, but the events count code points from the
    // sentence's start. With a sentence at 4 that opens with an emoji of two units, offset 6
    // becomes 1.
    const auto character = [&](qsizetype utf16) {
      return text.mid(begin, utf16 - begin).toUcs4().size();
    };
    json words = json::array();
    std::vector<json> all;
    for (const SpokenUnit& u : answer.speech.units) {
      // A unit belongs to the sentence in which it begins. Its times are passed on unchanged, not
      // counted anew for each sentence.
      if (u.mark || u.begin < begin || u.begin >= end) continue;
      all.push_back({{"text", u.said.toStdString()},
                     {"begin_index", character(u.begin)},
                     {"end_index", character(u.end)},
                     {"begin_time", u.start_ms},
                     {"end_time", u.end_ms}});
    }
    // Captures by reference, so the end event reports `characters` as it stands at that moment.
    const auto sentence_event = [&](const char* type, const json& list) {
      json output = {{"sentence", {{"index", index}, {"words", list}}}, {"type", type}};
      if (std::string(type) != "sentence-synthesis") {
        output["original_text"] = sentence.toStdString();
      }
      json payload = {{"output", output}};
      if (std::string(type) == "sentence-end") payload["usage"] = {{"characters", characters}};
      return dump(event("result-generated", task_id, payload));
    };
    // A running total over the sentences: lengths 4 and 3 are reported as 4, then 7.
    characters += static_cast<int>(sentence.size());
    client->sendTextMessage(sentence_event("sentence-begin", json::array()));
    // This sentence's share of the audio, in two frames, the words so far on each.
    const qsizetype share =
        index + 1 == sentences.size()
            ? audio.size() - sent_bytes
            : audio.size() * (end - 0) / std::max<qsizetype>(1, text.size()) - sent_bytes;
    // Shares are cumulative targets less what was sent, so rounding does not add up. With 700
    // bytes and sentences ending at 4 and 7, the shares are 400 and 300. An odd share puts its
    // extra byte in the second frame.
    const qsizetype half = share / 2;
    for (int frame = 0; frame < 2; ++frame) {
      // Lists grow and are not increments: of 5 words, the first event has 2 and the second all 5.
      // Each list goes out before its audio.
      const size_t known = frame == 0 ? all.size() / 2 : all.size();
      words = json::array();
      for (size_t w = 0; w < known; ++w) words.push_back(all[w]);
      client->sendTextMessage(sentence_event("sentence-synthesis", words));
      const qsizetype size = frame == 0 ? half : share - half;
      client->sendBinaryMessage(audio.mid(sent_bytes, size));
      sent_bytes += size;
    }
    // `words` still holds the full list from the second frame.
    client->sendTextMessage(sentence_event("sentence-end", words));
  }
}

}  // namespace vq::fake
