// Gives the backend constructor in broken_plugin.cpp a symbol to link against.
extern "C" int vq_test_absent_dep_value() {
  return 42;
}
