#pragma once

#include <QString>

#include "config/app_cfg.h"

namespace vq {

// Every protected value in the file starts with this version prefix; anything else is read as
// plain text (written by hand or by an earlier version).
inline constexpr const char* SECRET_PREFIX = "vq1:";

// The secret in the form stored in config.json, protected for the current user (DPAPI on
// Windows; elsewhere libsodium secretbox under a per-user key). An empty secret stays empty.
// Throws ConfigError when the secret cannot be protected; it is then never written in clear.
QString protect_secret(const QString& plain);

// The plain text of a stored value: a plain value unchanged, a protected one decrypted, and a
// protected value that cannot be turned back (another user or machine, a lost key) empty.
QString unprotect_secret(const QString& stored);

// Where the per-user key lives (non-Windows): $VOXQUILL_KEY_DIR when set, else the user's
// configuration folder + "/voxquill".
QString secret_key_dir();

}  // namespace vq
