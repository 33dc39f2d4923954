/*
 * Turns one text into one MP3 file by running a task over a DashScope WebSocket. Both public
 * speaking methods go through _speak(), which opens a connection, sends run-task, waits for
 * task-started, then sends the text and the finish command, and gathers binary audio until
 * task-finished. Text frames pass through _read_event(), and the timed words they carry are
 * collected in SentenceWords until the task is over. Failures met along the way leave through
 * _fail(), which masks the key and picks the exception type. The output file is written last, once
 * the audio is complete.
 */
#include "aliyun_backend.h"

#include <QNetworkRequest>
#include <QSaveFile>
#include <QUuid>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "config/voice_options.h"
#include "tts/request_split.h"
#include "websocket/ws_session.h"

namespace vq {

namespace {

using json = nlohmann::ordered_json;

const QString kDefaultUrl = QStringLiteral("wss://dashscope.aliyuncs.com/api-ws/v1/inference");

// An unset variable reads as an empty string, which first_non_empty() then skips.
QString env_or_empty(const char* name) {
  return qEnvironmentVariable(name);
}

// The order of the list is the order of preference. An empty setting counts as missing, so a blank
// field in the settings still lets the environment or the built-in default decide.
QString first_non_empty(std::initializer_list<QString> values) {
  for (const QString& v : values) {
    if (!v.isEmpty()) return v;
  }
  return {};
}

// A braced list of pairs with string keys becomes a JSON object; that is why a single member needs
// double braces here and in the commands below. With one pair of braces, {"text", x} would turn
// into a two-element array. The three commands of a task must carry the same task_id.
json header(const char* action, const QString& task_id) {
  return {{"action", action}, {"task_id", task_id.toStdString()}, {"streaming", "duplex"}};
}

// A string member of a service event, empty when missing or not a string.
QString text_field(const json& object, const char* key) {
  // Checked first because find() on a JSON value that is no object gives end(), and a header of
  // another type should simply read as having no fields.
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}

// The member `key` of an object, or null.
const json* member(const json* object, const char* key) {
  // Accepts null, so lookups can be chained: a missing payload gives a null output, which gives a
  // null sentence, with no check in between.
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it != object->end() ? &*it : nullptr;
}

// The words of a task gathered from its sentence events. Each event may repeat the words of its
// sentence so far or bring only new ones; either way every word is kept once, sentence after
// sentence. Indices count characters of the sentence; they become UTF-16 indices of the text
// sent where the sentence is found in it.
class SentenceWords {
 public:
  // Only a reference to the text is kept, so the text must outlive this object.
  explicit SentenceWords(const QString& text) : text_(text) {}

  void add(const AliyunBackend::Event& event) {
    // Without a sentence index the words have no place in the order, so such an event is passed
    // over.
    if (event.sentence < 0) return;
    Sentence& s = sentences_[event.sentence];
    // The first text given for a sentence stays; later events cannot change what the indices are
    // measured against.
    if (!event.original_text.isEmpty() && s.text.isEmpty()) s.text = event.original_text;
    if (event.words_unreadable) unreadable_ = true;
    for (const ServiceWord& w : event.words) {
      // Comparing whole ServiceWord values lets cumulative events through without doubling: if one
      // event brings words A, B and the next A, B, C, only C is added.
      if (std::find(s.words.begin(), s.words.end(), w) == s.words.end()) s.words.push_back(w);
    }
  }

  // Joins the sentences in ascending index order, whatever order their events came in, and moves
  // each word's indices from its sentence to the whole text. One unreadable word anywhere empties
  // the result, so a caller gets the complete list or nothing.
  ServiceWords words() const {
    if (unreadable_) return {};
    ServiceWords all;
    qsizetype cursor = 0;
    for (const auto& [index, s] : sentences_) {
      // The search starts after the previous match, so repeated sentences map to successive
      // places: in "好。好。" the first is found at 0, the second at 2. A sentence that is not found
      // leaves the cursor where it was.
      const qsizetype at = s.text.isEmpty() ? -1 : text_.indexOf(s.text, cursor);
      if (at >= 0) cursor = at + s.text.size();
      // The service counts code points while QString counts UTF-16 units, and the two differ for
      // characters such as emoji. For the sentence "😀好" found at 5, the word "好" with indices 1 to
      // 2 becomes 7 to 8, because the emoji takes two units.
      const QList<uint> chars = s.text.toUcs4();
      for (ServiceWord w : s.words) {
        if (at >= 0 && w.begin >= 0 && w.end <= chars.size()) {
          w.begin =
              at + QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), w.begin)
                       .size();
          w.end =
              at +
              QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), w.end).size();
        } else {
          // The word keeps its text and times; -1 marks that its place in the text is unknown.
          w.begin = w.end = -1;
        }
        all.push_back(std::move(w));
      }
    }
    return all;
  }

 private:
  struct Sentence {
    QString text;
    ServiceWords words;
  };
  const QString& text_;
  // A std::map, since words() relies on its ascending order of keys.
  std::map<int, Sentence> sentences_;
  bool unreadable_ = false;
};

// Writes compact JSON. Invalid UTF-8 is replaced by U+FFFD, where the library's default handler
// would throw.
QString dump(const json& message) {
  return QString::fromStdString(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

// Settles key, model and speaker once, before any connection is made. Only the key is required;
// model and speaker end in built-in defaults.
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

// Text that cannot be read counts as no change, and larger values stop at 100 percent either way.
long long AliyunBackend::_norm_rate() const {
  return std::clamp(read_rate_int(rate).value_or(0), -100LL, 100LL);
}

// For example -30 gives 0.7 and +50 gives 1.5, while -80 would give 0.2 and is raised to 0.5. At
// the upper end +100 gives exactly 2.0.
double AliyunBackend::wire_rate() const {
  return std::clamp(static_cast<double>(100 + _norm_rate()) / 100.0, 0.5, 2.0);
}

// The input object stays empty here because the text follows in continue-task once the service has
// reported the start. Format and sample rate are repeated in audio_identity(), so a change to
// either must be made in both places.
std::string AliyunBackend::run_task_command(const QString& task_id, bool timings) const {
  json command = {{"header", header("run-task", task_id)},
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
  // Left out altogether when no timings are wanted, so an untimed task sends no such parameter.
  if (timings) command["payload"]["parameters"]["word_timestamp_enabled"] = true;
  return command.dump(-1, ' ', false, json::error_handler_t::replace);
}

int64_t AliyunBackend::request_cost(const QString& text) const {
  return request_units::dashscope_units(text);
}

// Holds the values as sent, not as typed: rates of -60 and -80 both reach the service as 0.5 and
// so give the same identity. Seventeen significant digits are enough to tell any two different
// doubles apart.
QMap<QString, QString> AliyunBackend::audio_identity() const {
  return {{QStringLiteral("model"), model},
          {QStringLiteral("voice"), speaker},
          {QStringLiteral("rate"), QString::number(wire_rate(), 'g', 17)},
          {QStringLiteral("format"), QStringLiteral("mp3")},
          {QStringLiteral("sample_rate"), QStringLiteral("24000")}};
}

// Missing or mistyped members leave the defaults of Event in place; only a frame that is no JSON
// object gives nothing.
std::optional<AliyunBackend::Event> AliyunBackend::_read_event(const QByteArray& frame) {
  // The last argument turns exceptions off, so malformed input yields a discarded value that the
  // next line tests.
  const json event = json::parse(frame.constBegin(), frame.constEnd(), nullptr, false);
  if (event.is_discarded() || !event.is_object()) return std::nullopt;
  const auto head = event.find("header");
  const json& header_object = head != event.end() ? *head : json::object();
  Event read;
  read.name = text_field(header_object, "event");
  read.error_code = text_field(header_object, "error_code");
  read.error_message = text_field(header_object, "error_message");
  const json* output = member(member(&event, "payload"), "output");
  read.original_text = text_field(output ? *output : json(), "original_text");
  const json* sentence = member(output, "sentence");
  const json* index = sentence ? member(sentence, "index") : nullptr;
  // The upper bound keeps the cast to int below from losing anything.
  if (index && index->is_number_integer() && index->get<int64_t>() >= 0 &&
      index->get<int64_t>() < 1'000'000) {
    read.sentence = static_cast<int>(index->get<int64_t>());
  }
  const json* words = member(sentence, "words");
  if (words && words->is_array()) {
    for (const json& item : *words) {
      // Reads an integer within plus or minus 10^12. Fractions, strings and larger numbers count
      // as missing.
      const auto whole = [&](const char* key) -> std::optional<int64_t> {
        const json* v = member(&item, key);
        if (!v || !v->is_number_integer()) return std::nullopt;
        const int64_t n = v->get<int64_t>();
        return n >= -1'000'000'000'000 && n <= 1'000'000'000'000 ? std::optional(n) : std::nullopt;
      };
      const json* said = member(&item, "text");
      const auto begin_time = whole("begin_time");
      const auto end_time = whole("end_time");
      // Text and both times are required. A word lacking one is skipped but leaves a mark, which
      // later makes SentenceWords give up the whole list.
      if (!said || !said->is_string() || !begin_time || !end_time) {
        read.words_unreadable = true;
        continue;
      }
      const auto begin = whole("begin_index");
      const auto end = whole("end_index");
      // Indices are optional, but count only as a pair in order: 3 to 2, or a begin without an
      // end, becomes -1 and -1 while the word itself is kept.
      const bool indexed = begin && end && *begin >= 0 && *end >= *begin;
      read.words.push_back({QString::fromStdString(said->get<std::string>()), *begin_time,
                            *end_time, indexed ? qsizetype(*begin) : -1,
                            indexed ? qsizetype(*end) : -1});
    }
  }
  return read;
}

// The masking comes before the prefix and the choice of type, so each exception thrown here
// carries the masked text. The constructor refuses an empty key, so the search text is never
// empty. Exhausted takes precedence when both flags are set.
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
  _speak(text, out_path, nullptr);
}

void AliyunBackend::tts_to_file_timed(const QString& text, const QString& out_path,
                                      ServiceWords& words) {
  // Cleared before the task starts, so words from an earlier call cannot remain if this one fails.
  words.clear();
  _speak(text, out_path, &words);
}

// A null `words` means that no timings are asked for. Blocks until the task has ended and the file
// is in place, or throws.
void AliyunBackend::_speak(const QString& text, const QString& out_path, ServiceWords* words) {
  QByteArray audio;
  SentenceWords sentences(text);
  try {
    QNetworkRequest request(endpoint_url("VOXQUILL_DASHSCOPE_URL", kDefaultUrl));
    request.setRawHeader("Authorization", "Bearer " + api_key_.toUtf8());
    request.setRawHeader("User-Agent", "voxquill");

    WsSession session;
    session.open(request);
    // Id128 gives 32 hexadecimal digits without braces or hyphens.
    const QString task_id = QUuid::createUuid().toString(QUuid::Id128);
    session.send_text(QString::fromStdString(run_task_command(task_id, words != nullptr)));

    bool started = false;
    bool finished = false;
    while (!finished) {
      WsFrame frame = session.next_frame();
      // Binary frames are pieces of one MP3 stream; their order of arrival is their order in the
      // file.
      if (frame.binary) {
        audio.append(frame.data);
        continue;
      }
      const std::optional<Event> event = _read_event(frame.data);
      if (!event) _fail(QStringLiteral("服务器返回了无法解析的消息"));
      const QString& name = event->name;
      if (name == u"task-failed") {
        const QString& code = event->error_code;
        // The code stands in when the service gives no message, and a fixed text when it gives
        // neither.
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
        // The text may be sent only after this event, and the flag keeps a repeated task-started
        // from sending it twice. finish-task follows at once, as the whole text fits into one
        // continue-task.
        started = true;
        session.send_text(dump({{"header", header("continue-task", task_id)},
                                {"payload", {{"input", {{"text", text.toStdString()}}}}}}));
        session.send_text(dump({{"header", header("finish-task", task_id)},
                                {"payload", {{"input", json::object()}}}}));
      } else if (name == u"result-generated") {
        sentences.add(*event);
      } else if (name == u"task-finished") {
        if (!started) _fail(QStringLiteral("任务尚未开始就已结束"));
        // Only this event ends the loop normally. Events with other, unknown names are ignored,
        // while a message without a name fails the task.
        finished = true;
      } else if (name.isEmpty()) {
        _fail(QStringLiteral("服务器返回了无法识别的消息"));
      }
    }
    session.close();
  } catch (const WsError& e) {
    // Transport failures get the same prefix and masking as service errors. A handshake refused
    // with HTTP 429 counts as throttling.
    _fail(e.message(), e.handshake_status == 429);
  }
  // A task can finish normally without having sent any audio; that must not leave an empty file
  // behind.
  if (audio.isEmpty()) _fail(QStringLiteral("任务已结束，但没有收到音频"));
  if (words) *words = sentences.words();

  // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
  // leaves an existing file at out_path as it was.
  QSaveFile file(out_path);
  if (!file.open(QIODevice::WriteOnly) || file.write(audio) != audio.size() || !file.commit()) {
    _fail(QStringLiteral("无法写入 %1：%2").arg(out_path, file.errorString()));
  }
}

}  // namespace vq
