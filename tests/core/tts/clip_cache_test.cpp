/*
 * Tests the clip cache from both ends: through cached_tts, which looks up a clip and asks the
 * backend on a miss, and through put, get and clear directly. Scripted backends record their
 * requests, so a hit shows as a text that was not asked for again. Entries are files in one
 * folder, which lets the tests count, read and damage them. Most tests use a fresh temporary
 * folder, so nothing carries over between them.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <thread>
#include <vector>

#include "support/scripted_backend.h"
#include "support/test_util.h"
#include "tts/clip_cache.h"

using namespace vq;
using vq::test::ScriptedBackend;

namespace {

// A service with a credential among its arguments, to show that it never reaches the key.
class KeyedBackend : public BaseTTS {
 public:
  // Listing api_key here is what keeps it out of audio_identity(), and so out of the key.
  explicit KeyedBackend(const BackendArgs& args)
      : BaseTTS(QStringLiteral("KeyedBackend"), args, {QStringLiteral("api_key")}) {}
  QString name() const override { return QStringLiteral("keyed"); }
  void tts_to_file(const QString&, const QString& out_path) override {
    last_path = out_path;
    vq::test::write_file(out_path, vq::test::wav_of_ms(40));
  }
  QString last_path;
};

// Must build the key from the same three parts as cached_tts, or the direct lookups below would
// miss entries that it stored.
QByteArray key_of(const BaseTTS& backend, const QString& text) {
  return ClipCache::make_key(backend.name(), backend.audio_identity(), text);
}

// Hidden files are listed too, so a leftover temporary file with a leading dot would also be
// noticed.
QStringList entry_names(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

TEST(ClipCache, MissRequestsThenHitReplaysWithoutRequest) {
  QTemporaryDir dir;
  ClipCache cache(dir.filePath(QStringLiteral("clips")));
  ScriptedBackend backend = ScriptedBackend::with_lengths_ms({120, 300});

  // Starts as the opposite of the expected answer, so the first check proves that cached_tts sets
  // it on a miss.
  bool from_cache = true;
  EXPECT_EQ(cached_tts(backend, QStringLiteral("第一句。"), &cache, &from_cache).audio.length_ms(),
            120);
  EXPECT_FALSE(from_cache);
  EXPECT_EQ(cached_tts(backend, QStringLiteral("第一句。"), &cache, &from_cache).audio.length_ms(),
            120);
  EXPECT_TRUE(from_cache);
  EXPECT_EQ(cached_tts(backend, QStringLiteral("第二句。"), &cache, &from_cache).audio.length_ms(),
            300);
  EXPECT_FALSE(from_cache);
  EXPECT_EQ(backend.texts(), (QStringList{QStringLiteral("第一句。"), QStringLiteral("第二句。")}));

  // The service's own bytes are what is kept, and no temporary file is left anywhere.
  EXPECT_EQ(cache.get(key_of(backend, QStringLiteral("第一句。"))), vq::test::wav_of_ms(120));
  EXPECT_EQ(entry_names(cache.dir()).size(), 2);
  KeyedBackend keyed({});
  cached_tts(keyed, QStringLiteral("x"), &cache);
  EXPECT_FALSE(keyed.last_path.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(keyed.last_path));

  // Without a cache every call is a request.
  cached_tts(backend, QStringLiteral("第一句。"), nullptr, &from_cache);
  EXPECT_FALSE(from_cache);
  EXPECT_EQ(backend.texts().size(), 3);
}

TEST(ClipCache, KeyFollowsWhatChangesTheAudioAndNothingElse) {
  const BackendArgs base{{QStringLiteral("voice"), QStringLiteral("v1")},
                         {QStringLiteral("rate"), QStringLiteral("+0%")},
                         {QStringLiteral("volume"), QStringLiteral("+0%")},
                         {QStringLiteral("api_key"), QStringLiteral("secret-1")}};
  const QString text = QStringLiteral("你好。");
  const QByteArray key = key_of(KeyedBackend(base), text);
  EXPECT_EQ(key.size(), 64);

  // Each case replaces a single argument of the base set, so a changed key can be traced to that
  // argument alone.
  const struct {
    const char* name;
    const char* value;
    bool changes;
  } cases[] = {
      {"voice", "v2", true},
      {"rate", "+10%", true},
      {"volume", "-5%", true},
      {"api_key", "secret-2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendArgs args = base;
    args[QString::fromUtf8(c.name)] = QString::fromUtf8(c.value);
    EXPECT_EQ(key_of(KeyedBackend(args), text) != key, c.changes);
  }
  EXPECT_NE(key_of(KeyedBackend(base), QStringLiteral("你好！")), key);
  EXPECT_NE(ClipCache::make_key(QStringLiteral("other"), KeyedBackend(base).audio_identity(), text),
            key);

  // Fields are length-prefixed: moving a character across a boundary is another key.
  EXPECT_NE(ClipCache::make_key(QStringLiteral("s"), {{QStringLiteral("a"), QStringLiteral("bc")}},
                                QString()),
            ClipCache::make_key(QStringLiteral("s"), {{QStringLiteral("ab"), QStringLiteral("c")}},
                                QString()));
  // Without the length prefixes both sides would join to the same "sab".
  EXPECT_NE(ClipCache::make_key(QStringLiteral("sa"), {}, QStringLiteral("b")),
            ClipCache::make_key(QStringLiteral("s"), {}, QStringLiteral("ab")));
}

TEST(ClipCache, DamagedEntryIsDroppedAndRequestedAgain) {
  QTemporaryDir dir;
  ClipCache cache(dir.path());
  ScriptedBackend backend = ScriptedBackend::with_lengths_ms({200});
  const QString text = QStringLiteral("一句话。");
  const QByteArray key = key_of(backend, text);

  // The first is no audio at all, the second a WAV cut off inside its header. Each round costs one
  // request, and the good clip it stores is overwritten by the next damaged one, hence two
  // requests in total.
  for (const QByteArray& damaged : {QByteArray(300, 'x'), vq::test::wav_of_ms(200).left(30)}) {
    cache.put(key, damaged);
    bool from_cache = true;
    EXPECT_EQ(cached_tts(backend, text, &cache, &from_cache).audio.length_ms(), 200);
    EXPECT_FALSE(from_cache);
    EXPECT_EQ(cache.get(key), vq::test::wav_of_ms(200));
  }
  EXPECT_EQ(backend.texts().size(), 2);
}

TEST(ClipCache, EvictsLeastRecentlyUsedUnderTheCap) {
  QTemporaryDir dir;
  // Three clips of 300 bytes fit under the cap of 1000. The fourth makes 1200, so one has to go
  // and 900 remain. That one is b, because reading a has made it newer.
  ClipCache cache(dir.path(), 1000);
  const auto key = [](char c) { return QByteArray(64, c); };
  const QByteArray clip(300, 'x');
  for (char c : {'a', 'b', 'c'}) {
    cache.put(key(c), clip);
    QThread::msleep(20);  // distinct modification times
  }
  ASSERT_TRUE(cache.get(key('a')));  // a use makes it the newest
  // The same gap again, so that the use of a and the arrival of d do not share a time.
  QThread::msleep(20);
  cache.put(key('d'), clip);

  EXPECT_FALSE(cache.get(key('b')));
  for (char c : {'a', 'c', 'd'}) EXPECT_TRUE(cache.get(key(c))) << c;
  EXPECT_EQ(cache.size_bytes(), 900);
}

TEST(ClipCache, ConcurrentWritersLeaveOnlyWholeEntries) {
  QTemporaryDir dir;
  // The six writers put 240 entries of about 1000 bytes each, some six times the cap, so eviction
  // runs while others are still writing and reading.
  ClipCache cache(dir.path(), 40 * 1000);
  const QByteArray shared_key(64, 'f');
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Length and letter both name the writer: writer 2 stores 1002 times 'C'. The first byte
        // is therefore enough to rebuild the whole entry that should be there.
        const QByteArray bytes(1000 + t, char('A' + t));
        cache.put(
            ClipCache::make_key(QStringLiteral("s"), {}, QStringLiteral("%1-%2").arg(t).arg(i)),
            bytes);
        cache.put(shared_key, bytes);
        // A reader sees a whole entry of one writer or none, never a mix or a part.
        if (std::optional<QByteArray> seen = cache.get(shared_key)) {
          const int w = seen->at(0) - 'A';
          EXPECT_EQ(*seen, QByteArray(1000 + w, char('A' + w)));
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();

  for (const QString& name : entry_names(dir.path())) {
    ASSERT_EQ(name.size(), 64) << name.toStdString();  // no temporary file left
    const QByteArray bytes = vq::test::read_file(dir.filePath(name));
    const int w = bytes.at(0) - 'A';
    EXPECT_EQ(bytes, QByteArray(1000 + w, char('A' + w)));
  }
  // The bound is the cap plus room for one entry per writer; the largest entry has 1005 bytes.
  EXPECT_LE(cache.size_bytes(), 40 * 1000 + 6 * 1006);
}

TEST(ClipCache, EmptyAudioForSpokenTextFailsAndIsNeverKept) {
  QTemporaryDir dir;
  ClipCache cache(dir.path());
  ScriptedBackend backend({vq::test::wav_of_ms(0)});
  try {
    cached_tts(backend, QStringLiteral("你好。"), &cache);
    FAIL() << "expected a failure for a clip without samples";
  } catch (const TtsError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("音频为空"))) << e.message().toStdString();
  }
  // Marks alone may well be silence.
  EXPECT_EQ(cached_tts(backend, QStringLiteral("……"), &cache).audio.frame_count(), 0);
  // Neither the refused clip nor the accepted silence was stored; even a WAV without samples would
  // count here with its header.
  EXPECT_EQ(cache.size_bytes(), 0);
}

TEST(ClipCache, FolderRightsClearAndKeys) {
  QTemporaryDir dir;
  // This file is in the folder before the cache opens it. It must not count towards the size and
  // must survive clear(), which removes only the cache's own entries.
  vq::test::write_file(dir.filePath(QStringLiteral("clips/notes.txt")), "mine");
  ClipCache cache(dir.filePath(QStringLiteral("clips")));
  EXPECT_EQ(QFileInfo(cache.dir()).permissions() & 0x0077, 0);  // nothing for group or others

  cache.put(QByteArray(64, '1'), "abc");
  EXPECT_EQ(cache.size_bytes(), 3);
  cache.clear();
  EXPECT_EQ(cache.size_bytes(), 0);
  EXPECT_EQ(entry_names(cache.dir()), QStringList{QStringLiteral("notes.txt")});

  // Keys become file names, so one with a path in it is refused. The second key has the right
  // length, but G is not a hexadecimal digit.
  EXPECT_THROW(cache.put("../notes.txt", "x"), Error);
  EXPECT_THROW(cache.get(QByteArray(64, 'G')), Error);
}

TEST(ClipCache, SettingsChooseTheCache) {
  QTemporaryDir dir;
  const QByteArray before = qgetenv("VOXQUILL_CACHE_DIR");
  qputenv("VOXQUILL_CACHE_DIR", dir.filePath(QStringLiteral("c")).toUtf8());
  EXPECT_EQ(ClipCache::default_dir(), dir.filePath(QStringLiteral("c")));
  const auto cache = clip_cache_for(ClipCacheSettings{});
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->dir(), dir.filePath(QStringLiteral("c")));
  // Either switching the cache off or giving it no room yields a null cache, with which cached_tts
  // requests every clip.
  EXPECT_FALSE(clip_cache_for(ClipCacheSettings{false, 2048}));
  EXPECT_FALSE(clip_cache_for(ClipCacheSettings{true, 0}));
  qunsetenv("VOXQUILL_CACHE_DIR");
  EXPECT_TRUE(ClipCache::default_dir().endsWith(QStringLiteral("/voxquill/clips")));
  qputenv("VOXQUILL_CACHE_DIR", before);
}
