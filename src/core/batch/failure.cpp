/*
 * Turns the exception being handled into a message and a readable type name, and words these as a
 * short reason or as a trace that is_trace_line recognises by its first characters.
 */
#include "batch/failure.h"

#include <exception>
#include <typeinfo>

#include "common/error.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace vq {

namespace {

QString type_name(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
  int status = 0;
  // With no buffer passed in, the function allocates one with malloc, so it must be released with
  // free.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status == 0 && demangled) {
    QString name = QString::fromUtf8(demangled);
    std::free(demangled);
    return name;
  }
#endif
  return QString::fromUtf8(type.name());
}

}  // namespace

QString Failure::reason() const {
  if (!message.isEmpty()) return message;
  // Drops the namespaces: "vq::ThrottledError" becomes "ThrottledError", and a name without "::"
  // is kept whole.
  const qsizetype colons = kind.lastIndexOf(QStringLiteral("::"));
  return colons < 0 ? kind : kind.mid(colons + 2);
}

QString Failure::trace(const QString& where) const {
  QString text = QStringLiteral("追踪：%1\n  位置：%2").arg(kind, where);
  if (!message.isEmpty()) text += QStringLiteral("\n  信息：") + message;
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  return text;
}

bool is_trace_line(const QString& line) {
  return line.startsWith(QStringLiteral("追踪："));
}

Failure current_failure() {
  try {
    // Rethrows the active exception to sort it by type; with none active this would end the
    // program through std::terminate.
    throw;
  } catch (const Error& e) {
    return {e.message(), type_name(typeid(e))};
  } catch (const std::exception& e) {
    return {QString::fromUtf8(e.what()), type_name(typeid(e))};
  } catch (...) {
    return {QString(), QStringLiteral("未知异常")};
  }
}

}  // namespace vq
