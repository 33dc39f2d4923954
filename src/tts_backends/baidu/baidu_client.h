#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "baidu_token_cache.h"
#include "http_call.h"

namespace vq {

// The Baidu short-text speech service over its REST interface. It obtains an OAuth access
// token from the API key and secret key on the first synthesis, kept for the whole process
// (see BaiduTokenCache); when the service rejects the token, it fetches a new one once and
// asks again.
class BaiduSpeechClient {
 public:
  static constexpr auto kDefaultTokenUrl = "https://aip.baidubce.com/oauth/2.0/token";
  static constexpr auto kDefaultTtsUrl = "https://tsn.baidu.com/text2audio";
  static constexpr int kTimeoutMs = 60'000;

  // What a synthesis gives: the audio bytes, or the service's error record with the HTTP
  // status and Retry-After wait it came with.
  struct Result {
    QByteArray audio;
    std::optional<nlohmann::ordered_json> error;
    int http_status = 0;
    std::optional<int> retry_after_ms;
  };

  // Reads the endpoints (VOXQUILL_BAIDU_TOKEN_URL, VOXQUILL_BAIDU_TTS_URL may override them).
  BaiduSpeechClient(QString app_id, QString api_key, QString secret_key);

  // Speaks `text` with the options in the order given. Throws TtsError when the exchange fails
  // or the answer is neither audio nor an error record.
  Result synthesis(const QString& text, const QString& lang, int ctp,
                   const QList<std::pair<QByteArray, QByteArray>>& options);

  // The texts that must never reach a message: the secret key and the access token.
  QStringList secrets() const;

  // The application id is part of the account but not of the REST exchange.
  QString app_id;
  QUrl token_url;
  QUrl tts_url;

  // Readings of the two answers, open for tests. The token answer gives the token, or nothing
  // with the service's record in `refusal`; the synthesis answer gives the audio or the record.
  // Both throw TtsError (ThrottledError under HTTP 429) for an answer that is neither.
  static BaiduTokenCache::Fetched _read_token_reply(const http::Response& response,
                                                    const QStringList& secrets,
                                                    std::optional<Result>* refusal);
  static Result _read_audio_reply(const http::Response& response, const QStringList& secrets);

 private:
  // Puts a usable token in `token_`, or gives the token endpoint's refusal.
  std::optional<Result> ensure_token(bool* fetched);
  BaiduTokenCache::Fetched fetch_token(std::optional<Result>* refusal);
  Result request_audio(const QString& text, const QString& lang, int ctp,
                       const QList<std::pair<QByteArray, QByteArray>>& options, bool* fetched);

  QString api_key_;
  QString secret_key_;
  QString token_;  // the token of the request under way
};

}  // namespace vq
