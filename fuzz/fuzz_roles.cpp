// Roles files (名字=backend:voice[:rate[:volume]] per line), as --roles reads them.
#include <QSet>

#include "batch/role_table.h"
#include "config/app_cfg.h"
#include "fuzz_support.h"
#include "text/segmentation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QString text;
  try {
    text = vq::decode_text(vq::fuzz::bytes(data, size), QStringLiteral("roles.txt")).text;
  } catch (const vq::InputRefusedError&) {
    return 0;
  }
  // A refused line is a valid outcome, so ConfigError ends the run quietly; any other exception
  // escapes and counts as a crash. The checks inside therefore apply only to tables the parser
  // accepted in full.
  try {
    const QList<vq::RoleVoice> roles = vq::parse_role_lines(text, QStringLiteral("roles.txt"));
    QSet<QString> names;
    for (const vq::RoleVoice& role : roles) {
      if (role.name.isEmpty() || names.contains(role.name)) std::abort();  // one row a name
      names.insert(role.name);
    }
  } catch (const vq::ConfigError&) {
  }
  return 0;
}
