// A module that loads but provides no backend class.
extern "C" int vq_test_empty_plugin_marker() {
  return 1;
}
