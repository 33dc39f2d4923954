#pragma once

#include <QString>
#include <memory>

#include "tts/base_tts.h"

namespace vq {

// The factory keys in the order they are tried.
inline constexpr const char* BACKEND_KEYS[] = {"edge",  "aliyun",     "tencent",
                                               "baidu", "volcengine", "espeak"};

// The class each key builds ("edge" -> "EdgeBackend", ...); empty for an unknown key.
QString backend_class_for_key(const QString& key);

// Builds a new backend for `name` (empty means "edge"; compared case-insensitively) from its
// module in the tts_backends folder beside the core library. Throws TtsError with the factory's
// messages, or passes the constructor's own error through.
std::unique_ptr<BaseTTS> create_backend(const QString& name, const BackendArgs& args = {});

// As above, with the modules taken from `backend_dir` (tests and embedders).
std::unique_ptr<BaseTTS> create_backend_from(const QString& backend_dir, const QString& name,
                                             const BackendArgs& args = {});

// The folder the factory loads modules from: tts_backends/ beside the core library.
QString default_backend_dir();

}  // namespace vq
