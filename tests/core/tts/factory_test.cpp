/*
 * Checks which backend a key and its arguments produce, and which message appears when
 * construction fails. Most calls go through create_backend_from with a plugin folder fixed at
 * compile time, and failure() turns a thrown TtsError into text that can be compared. The last
 * test uses the default folder instead, so it depends on the built modules being in place there.
 */
#include <gtest/gtest.h>
#include <QDir>

#include "tts/factory.h"

using namespace vq;

namespace {

const QString kDir = QStringLiteral(VQ_TEST_PLUGIN_DIR);

// A construction that succeeds yields a marker text instead of an empty string, so a missing error
// shows up as a plain mismatch. Exceptions of other types are not caught here and fail the test.
QString failure(const QString& key, const BackendArgs& args = {}) {
  try {
    create_backend_from(kDir, key, args);
  } catch (const TtsError& e) {
    return e.message();
  }
  return QStringLiteral("<no error>");
}

}  // namespace

TEST(Factory, EmptyKeyBuildsEdgeWithItsDefaultVoice) {
  for (const QString& key : {QString(), QStringLiteral("EDGE"), QStringLiteral("edge")}) {
    auto backend = create_backend_from(kDir, key);
    EXPECT_EQ(backend->name(), QStringLiteral("edge"));
    EXPECT_EQ(backend->voice, QStringLiteral("zh-CN-XiaoxiaoNeural"));
    EXPECT_EQ(backend->rate, QStringLiteral("+0%"));
  }
  // Given arguments replace the defaults checked above; an argument holding a null string is
  // accepted too and leaves the volume empty.
  auto tuned = create_backend_from(kDir, QStringLiteral("edge"),
                                   {{QStringLiteral("voice"), QStringLiteral("v")},
                                    {QStringLiteral("rate"), QStringLiteral("fast")},
                                    {QStringLiteral("volume"), QString()}});
  EXPECT_EQ(tuned->voice, QStringLiteral("v"));
  EXPECT_EQ(tuned->rate, QStringLiteral("fast"));
  EXPECT_EQ(tuned->volume, QString());
}

TEST(Factory, FailureMessages) {
  const QString sep = QDir::separator();
  const struct {
    QString key;
    QString expected_start;
  } cases[] = {
      {QStringLiteral("Ttsx"), QStringLiteral("Unknown TTS backend: ttsx")},
      {QStringLiteral("Volcengine"),
       QStringLiteral("未找到文件：") + QDir::toNativeSeparators(kDir) + sep +
           QStringLiteral("volcengine.so（请确认已创建 volcengine.so）")},
      {QStringLiteral("tencent"), QStringLiteral("无法导入模块 tts_backends.tencent：")},
      {QStringLiteral("baidu"), QStringLiteral("tts_backends.baidu 中未找到类 BaiduBackend")},
  };
  for (const auto& c : cases) {
    // Compared by prefix because the rest of some messages comes from the system's loader and
    // differs between machines.
    const QString message = failure(c.key);
    EXPECT_TRUE(message.startsWith(c.expected_start)) << message.toStdString();
  }
  // The loader's own reason follows the module name.
  EXPECT_TRUE(failure(QStringLiteral("tencent")).contains(QStringLiteral("vq_test_absent_dep")));
  // One broken module does not stop the others.
  EXPECT_NO_THROW(create_backend_from(kDir, QStringLiteral("edge")));
}

TEST(Factory, UnknownArgumentNameFailsConstruction) {
  // The test plugin declares "extra" as its one additional argument, so "app_id" is refused and
  // "extra" passes.
  EXPECT_EQ(failure(QStringLiteral("edge"), {{QStringLiteral("app_id"), QStringLiteral("x")}}),
            QStringLiteral("EdgeBackend 不接受参数 app_id"));
  EXPECT_NO_THROW(create_backend_from(kDir, QStringLiteral("edge"),
                                      {{QStringLiteral("extra"), QStringLiteral("x")}}));
}

TEST(Factory, DefaultFolderHoldsTheBuiltModules) {
  EXPECT_TRUE(QFileInfo::exists(default_backend_dir() + QStringLiteral("/espeak.so")));
  EXPECT_EQ(create_backend(QStringLiteral("espeak"))->name(), QStringLiteral("espeak"));
}
