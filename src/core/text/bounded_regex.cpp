/*
 * Calls PCRE2 directly so that giving up can be told apart from not matching. The constructor
 * compiles the pattern and puts the limits on a match context; match() uses both and makes fresh
 * match data for each call. A failed compile leaves a null code, which match() answers with
 * NoMatch.
 */
#include "text/bounded_regex.h"

// Must stand before the include: it selects the 16-bit functions, which take the code units of a
// QString.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace vq {

struct BoundedRegex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Compiled() {
    // Both free functions accept null, as after a failed compile.
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

BoundedRegex::BoundedRegex(const QString& pattern) : compiled_(std::make_unique<Compiled>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // As QRegularExpression with UseUnicodePropertiesOption compiles it.
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()),
                                  static_cast<PCRE2_SIZE>(pattern.size()), PCRE2_UTF | PCRE2_UCP,
                                  &error, &offset, nullptr);
  compiled_->context = pcre2_match_context_create(nullptr);
  if (compiled_->context) {
    pcre2_set_match_limit(compiled_->context, kMatchLimit);
    pcre2_set_depth_limit(compiled_->context, kDepthLimit);
  }
}

BoundedRegex::~BoundedRegex() = default;
// A moved-from object holds no Compiled and must not be matched until it is assigned again.
BoundedRegex::BoundedRegex(BoundedRegex&&) noexcept = default;
BoundedRegex& BoundedRegex::operator=(BoundedRegex&&) noexcept = default;

BoundedRegex::Result BoundedRegex::match(QStringView text) const {
  if (!compiled_->code || !compiled_->context) return Result::NoMatch;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  // Without memory nothing was tested, so this is not reported as NoMatch.
  if (!data) return Result::OverLimit;
  const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.utf16()),
                             static_cast<PCRE2_SIZE>(text.size()), 0, 0, data, compiled_->context);
  pcre2_match_data_free(data);
  if (rc >= 0) return Result::Match;
  if (rc == PCRE2_ERROR_NOMATCH) return Result::NoMatch;
  // The match or depth limit, or the heap it needs: the pattern is too costly for the line.
  return Result::OverLimit;
}

}  // namespace vq
