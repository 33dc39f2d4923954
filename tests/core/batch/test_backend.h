#pragma once

#include <QFile>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

#include "support/scripted_backend.h"
#include "tts/base_tts.h"
#include "video/video_renderer.h"

namespace vq::test {

// An in-process speech backend whose behaviour a test scripts: it speaks 100 ms plus 10 ms per
// character as a sine burst, fails the calls the script names, and lets a test act (request a
// stop) in the middle of a call.
struct BackendScript {
  int fail_first = 0;  // this many calls fail, then calls succeed
  bool fail_always = false;
  QString fail_marker;    // calls whose text contains it fail
  QString silent_marker;  // calls whose text contains it answer with audio of no samples
  QString message = QStringLiteral("合成失败");
  std::function<void(const QString& text)> on_call;

  // What the backend saw, shared with the test because the run owns and drops the backend.
  std::mutex mutex;
  QStringList spoken;
  BackendArgs args;
};

class TestBackend : public BaseTTS {
 public:
  TestBackend(const BackendArgs& args, std::shared_ptr<BackendScript> script)
      : BaseTTS(QStringLiteral("TestBackend"), args, args.keys()), script_(std::move(script)) {
    std::lock_guard lock(script_->mutex);
    script_->args = args;
  }
  QString name() const override { return QStringLiteral("test"); }

  void tts_to_file(const QString& text, const QString& out_path) override {
    int call = 0;
    {
      std::lock_guard lock(script_->mutex);
      script_->spoken.append(text);
      call = static_cast<int>(script_->spoken.size());
    }
    if (script_->on_call) script_->on_call(text);
    if (script_->fail_always || call <= script_->fail_first ||
        (!script_->fail_marker.isEmpty() && text.contains(script_->fail_marker))) {
      throw TtsError(script_->message);
    }
    const bool silent = !script_->silent_marker.isEmpty() && text.contains(script_->silent_marker);
    const int64_t ms = silent ? 0 : 100 + 10 * text.size();
    QFile file(out_path);
    if (!file.open(QIODevice::WriteOnly)) throw TtsError(QStringLiteral("cannot write"));
    file.write(wav_of_ms(ms, 16000));
  }

 private:
  std::shared_ptr<BackendScript> script_;
};

// A video maker for runs under test: lets `look` see the job, then leaves a small file as the
// video, since a renderer returns only once the video is written.
inline std::function<void(const VideoJob&)> fake_video(
    std::function<void(const VideoJob&)> look = {}) {
  return [look = std::move(look)](const VideoJob& job) {
    if (look) look(job);
    QFile file(job.out_mp4);
    if (!file.open(QIODevice::WriteOnly) || file.write("mp4") != 3) {
      throw RenderError(QStringLiteral("cannot write"));
    }
  };
}

}  // namespace vq::test
