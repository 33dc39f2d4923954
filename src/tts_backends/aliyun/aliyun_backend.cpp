#include "aliyun_backend.h"

#include <QNetworkRequest>
#include <QSaveFile>
#include <QUuid>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "config/voice_options.h"
#include "tts/request_split.h"
#include "websocket/ws_session.h"

namespace vq {

namespace {

using json = nlohmann::ordered_json;

const QString kDefaultUrl = QStringLiteral("wss://dashscope.aliyuncs.com/api-ws/v1/inference");

QString env_or_empty(const char* name) {
  return qEnvironmentVariable(name);
}

QString first_non_empty(std::initializer_list<QString> values) {
  for (const QString& v : values) {
    if (!v.isEmpty()) return v;
  }
  return {};
}

json header(const char* action, const QString& task_id) {
  return {{"action", action}, {"task_id", task_id.toStdString()}, {"streaming", "duplex"}};
}

// A string member of a service event, empty when missing or not a string.
QString text_field(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}

QString dump(const json& message) {
  return QString::fromStdString(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

AliyunBackend::AliyunBackend(const BackendArgs& args)
    : BaseTTS(QStringLiteral("AliyunBackend"), args,
              {QStringLiteral("api_key"), QStringLiteral("model"), QStringLiteral("speaker")}) {
  api_key_ = first_non_empty(
      {arg(QStringLiteral("api_key")).value_or(QString()), env_or_empty("DASHSCOPE_API_KEY")});
  if (api_key_.isEmpty()) {
    throw TtsError(
        QStringLiteral("缺少阿里云 DashScope API Key。请在软件设置里填写，或设置环境变量 "
                       "DASHSCOPE_API_KEY。"));
  }
  model = first_non_empty({arg(QStringLiteral("model")).value_or(QString()),
                           env_or_empty("ALIYUN_TTS_MODEL"), QStringLiteral("cosyvoice-v1")});
  // The configured speaker comes first: the window keeps it equal to the voice last chosen for
  // this service, so the run's voice decides only when none is configured.
  speaker = dashscope_voice_code(first_non_empty(
      {arg(QStringLiteral("speaker")).value_or(QString()), voice.value_or(QString()),
       env_or_empty("ALIYUN_TTS_SPEAKER"), QStringLiteral("longxiaochun")}));
}

long long AliyunBackend::_norm_rate() const {
  return std::clamp(read_rate_int(rate).value_or(0), -100LL, 100LL);
}

double AliyunBackend::wire_rate() const {
  return std::clamp(static_cast<double>(100 + _norm_rate()) / 100.0, 0.5, 2.0);
}

std::string AliyunBackend::run_task_command(const QString& task_id) const {
  const json command = {{"header", header("run-task", task_id)},
                        {"payload",
                         {{"task_group", "audio"},
                          {"task", "tts"},
                          {"function", "SpeechSynthesizer"},
                          {"model", model.toStdString()},
                          {"parameters",
                           {{"text_type", "PlainText"},
                            {"voice", speaker.toStdString()},
                            {"format", "mp3"},
                            {"sample_rate", 24000},
                            {"rate", wire_rate()}}},
                          {"input", json::object()}}}};
  return command.dump(-1, ' ', false, json::error_handler_t::replace);
}

int64_t AliyunBackend::request_cost(const QString& text) const {
  return request_units::dashscope_units(text);
}

QMap<QString, QString> AliyunBackend::audio_identity() const {
  return {{QStringLiteral("model"), model},
          {QStringLiteral("voice"), speaker},
          {QStringLiteral("rate"), QString::number(wire_rate(), 'g', 17)},
          {QStringLiteral("format"), QStringLiteral("mp3")},
          {QStringLiteral("sample_rate"), QStringLiteral("24000")}};
}

std::optional<AliyunBackend::Event> AliyunBackend::_read_event(const QByteArray& frame) {
  const json event = json::parse(frame.constBegin(), frame.constEnd(), nullptr, false);
  if (event.is_discarded() || !event.is_object()) return std::nullopt;
  const auto head = event.find("header");
  const json& header_object = head != event.end() ? *head : json::object();
  return Event{text_field(header_object, "event"), text_field(header_object, "error_code"),
               text_field(header_object, "error_message")};
}

void AliyunBackend::_fail(const QString& detail, bool throttled, bool exhausted) const {
  QString message = detail;
  // A service or transport message could quote the request; the key must never reach a log.
  message.replace(api_key_, QStringLiteral("***"));
  message.prepend(QStringLiteral("Aliyun(DashScope) TTS错误: "));
  if (exhausted) throw QuotaExhaustedError(message);
  if (throttled) throw ThrottledError(message);
  throw TtsError(message);
}

void AliyunBackend::tts_to_file(const QString& text, const QString& out_path) {
  QByteArray audio;
  try {
    QNetworkRequest request(endpoint_url("VOXQUILL_DASHSCOPE_URL", kDefaultUrl));
    request.setRawHeader("Authorization", "Bearer " + api_key_.toUtf8());
    request.setRawHeader("User-Agent", "voxquill");

    WsSession session;
    session.open(request);
    const QString task_id = QUuid::createUuid().toString(QUuid::Id128);
    session.send_text(QString::fromStdString(run_task_command(task_id)));

    bool started = false;
    bool finished = false;
    while (!finished) {
      WsFrame frame = session.next_frame();
      if (frame.binary) {
        audio.append(frame.data);
        continue;
      }
      const std::optional<Event> event = _read_event(frame.data);
      if (!event) _fail(QStringLiteral("服务器返回了无法解析的消息"));
      const QString& name = event->name;
      if (name == u"task-failed") {
        const QString& code = event->error_code;
        const QString message =
            first_non_empty({event->error_message, code, QStringLiteral("任务失败")});
        // An account in arrears, or a free tier used up, refuses every task until it is
        // settled; rate and concurrency limits pass after a wait.
        if (code == u"Arrearage" || code.startsWith(u"AllocationQuota.") ||
            message.contains(u"make sure your account is in good standing")) {
          _fail(message, false, true);
        }
        _fail(message,
              code.startsWith(u"Throttling") || message.contains(u"Requests rate limit exceeded"));
      } else if (name == u"task-started" && !started) {
        started = true;
        session.send_text(dump({{"header", header("continue-task", task_id)},
                                {"payload", {{"input", {{"text", text.toStdString()}}}}}}));
        session.send_text(dump({{"header", header("finish-task", task_id)},
                                {"payload", {{"input", json::object()}}}}));
      } else if (name == u"task-finished") {
        if (!started) _fail(QStringLiteral("任务尚未开始就已结束"));
        finished = true;
      } else if (name.isEmpty()) {
        _fail(QStringLiteral("服务器返回了无法识别的消息"));
      }
    }
    session.close();
  } catch (const WsError& e) {
    _fail(e.message(), e.handshake_status == 429);
  }
  if (audio.isEmpty()) _fail(QStringLiteral("任务已结束，但没有收到音频"));

  QSaveFile file(out_path);
  if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() || !file.commit()) {
    _fail(QStringLiteral("无法写入 %1：%2").arg(out_path, file.errorString()));
  }
}

}  // namespace vq
