// Linked into every test program: each process gets a clip cache of its own, empty at start
// and removed at exit, so no test reads clips another test (or the developer's own runs) left,
// and nothing is written into the user's cache folder. Child processes inherit it.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>

namespace {

void use_private_clip_cache() {
  if (qEnvironmentVariableIsSet("VOXQUILL_CACHE_DIR")) return;
  static const auto dir = std::make_unique<QTemporaryDir>();
  if (dir->isValid())
    qputenv("VOXQUILL_CACHE_DIR", dir->filePath(QStringLiteral("clips")).toUtf8());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(use_private_clip_cache)
