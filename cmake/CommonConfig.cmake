# Settings shared by every target: language level, warnings and strict Qt defines.
add_library(vq_common INTERFACE)
target_compile_features(vq_common INTERFACE cxx_std_20)
target_compile_options(vq_common INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>
  $<$<AND:$<CXX_COMPILER_ID:GNU,Clang>,$<BOOL:${VOXQUILL_WERROR}>>:-Werror>)
target_compile_definitions(vq_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_KEYWORDS
  QT_NO_FOREACH
  QT_USE_QSTRINGBUILDER)
