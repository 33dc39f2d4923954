// Secrets protected with libsodium's secretbox (XSalsa20-Poly1305) under a random per-user key
// kept in the user's configuration folder, readable by that user only.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <optional>

#include "config/secret_store.h"

namespace vq {

namespace {

constexpr auto kKeyFileName = "secret.key";

// sodium_init returns 1 when the library is already set up, so only a negative result is a failure
// and this can run before every operation.
void ensure_sodium() {
  if (sodium_init() < 0) throw ConfigError(QStringLiteral("无法初始化加密库 libsodium"));
}

QString key_path() {
  return QDir(secret_key_dir()).filePath(QString::fromLatin1(kKeyFileName));
}

QString errno_text() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

// The key file's bytes; nothing when there is no key file. Throws when a file is there but
// unusable, so that a damaged key is never silently replaced (it may still open other values).
std::optional<QByteArray> read_key() {
  const QByteArray path = QFile::encodeName(key_path());
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that does not exist counts as "no key". Any other error, such as denied
    // permission, throws, so key_for_writing does not go on to create a key.
    if (errno == ENOENT) return std::nullopt;
    throw ConfigError(QStringLiteral("无法读取密钥文件 %1：%2").arg(key_path(), errno_text()));
  }
  // One byte more than a key needs, so that an overlong file shows. With 32-byte keys the buffer
  // holds 33: a longer file fills it, got becomes 33 and the length check rejects it.
  QByteArray key(crypto_secretbox_KEYBYTES + 1, '\0');
  ssize_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, static_cast<size_t>(key.size() - got));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here; the short count is then refused below.
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  if (got != crypto_secretbox_KEYBYTES) {
    throw ConfigError(QStringLiteral("密钥文件 %1 已损坏").arg(key_path()));
  }
  key.truncate(crypto_secretbox_KEYBYTES);
  return key;
}

// write may accept fewer bytes than asked, so the loop goes on from `done`. A result of zero
// counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// The key, created on first use. The new key is written completely into a private temporary
// file and then linked into place, so a concurrent first use by another process either wins
// or reads the winner's key; a half-written key file never appears.
QByteArray key_for_writing() {
  if (auto key = read_key()) return *key;

  const QString dir = secret_key_dir();
  const QFileInfo info(dir);
  if (!info.isDir()) {
    // absolutePath is the parent of the key folder, so mkpath makes only the levels above it. The
    // folder itself comes from mkdir, which gives it mode 0700. EEXIST is accepted because another
    // process may have created it since the check.
    QDir().mkpath(info.absolutePath());
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
      throw ConfigError(QStringLiteral("无法创建密钥文件夹 %1：%2").arg(dir, errno_text()));
    }
  }

  QByteArray key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), static_cast<size_t>(key.size()));
  // The temporary file sits beside the key file because link cannot cross file systems. mkstemp
  // replaces the X's in place, so `temp` then holds the real name that link and unlink need.
  QByteArray temp = QFile::encodeName(key_path()) + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // mode 0600
  if (fd < 0) {
    throw ConfigError(QStringLiteral("无法创建密钥文件 %1：%2").arg(key_path(), errno_text()));
  }
  // The bytes are flushed to disk before the final name can point at them.
  const bool written = write_all(fd, key) && ::fsync(fd) == 0;
  ::close(fd);
  // link fails with EEXIST when the name is taken, where rename would replace another process's
  // key.
  const bool linked = written && ::link(temp.constData(), QFile::encodeName(key_path())) == 0;
  // Saved before unlink, which may change errno.
  const int link_errno = errno;
  ::unlink(temp.constData());
  sodium_memzero(key.data(), static_cast<size_t>(key.size()));
  if (!linked && !(written && link_errno == EEXIST)) {
    errno = link_errno;
    throw ConfigError(QStringLiteral("无法创建密钥文件 %1：%2").arg(key_path(), errno_text()));
  }
  // Reads the key back instead of returning the generated one: after a lost race the file holds
  // the other process's key, and values must be encrypted under that.
  if (auto stored = read_key()) return *stored;
  throw ConfigError(QStringLiteral("无法创建密钥文件 %1").arg(key_path()));
}

}  // namespace

QString secret_key_dir() {
  const QString over = qEnvironmentVariable("VOXQUILL_KEY_DIR");
  if (!over.isEmpty()) return over;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/voxquill");
}

QString protect_secret(const QString& plain) {
  if (plain.isEmpty()) return {};
  ensure_sodium();
  QByteArray key = key_for_writing();
  const QByteArray message = plain.toUtf8();
  // Layout: 24-byte nonce, 16-byte authentication tag, then as many bytes as the message. A
  // 10-byte secret gives 50 bytes, which is 68 Base64 characters after the prefix.
  QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  // A fresh nonce for each call, since one must not be reused under the same key. It is stored in
  // front because decryption needs it, so equal secrets give different stored texts.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(message.constData()),
                        static_cast<unsigned long long>(message.size()), nonce,
                        reinterpret_cast<const unsigned char*>(key.constData()));
  sodium_memzero(key.data(), static_cast<size_t>(key.size()));
  return QString::fromLatin1(SECRET_PREFIX) + QString::fromLatin1(box.toBase64());
}

QString unprotect_secret(const QString& stored) {
  const QString prefix = QString::fromLatin1(SECRET_PREFIX);
  if (!stored.startsWith(prefix)) return stored;
  const auto result = QByteArray::fromBase64Encoding(stored.mid(prefix.size()).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
  // Anything under 40 bytes cannot hold nonce and tag, and would make the message length below
  // negative.
  if (!result || result.decoded.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return {};
  }
  try {
    ensure_sodium();
    // Reading uses read_key, not key_for_writing: a newly made key could not open an existing
    // value.
    std::optional<QByteArray> key = read_key();
    if (!key) return {};
    const QByteArray& box = result.decoded;
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const qsizetype cipher_len = box.size() - crypto_secretbox_NONCEBYTES;
    QByteArray message(cipher_len - crypto_secretbox_MACBYTES, '\0');
    const int rc = crypto_secretbox_open_easy(
        reinterpret_cast<unsigned char*>(message.data()), nonce + crypto_secretbox_NONCEBYTES,
        static_cast<unsigned long long>(cipher_len), nonce,
        reinterpret_cast<const unsigned char*>(key->constData()));
    // Wiped before rc is looked at, so the failure path clears the key too.
    sodium_memzero(key->data(), static_cast<size_t>(key->size()));
    // Non-zero means the tag did not match: another key, or altered bytes.
    if (rc != 0) return {};
    // Stateless makes a sequence cut off at the end an error instead of leaving it pending for a
    // next call. hasError is meaningful only after the conversion to QString has run.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString plain = utf8(message);
    return utf8.hasError() ? QString() : plain;
  } catch (const ConfigError&) {
    return {};
  }
}

}  // namespace vq
