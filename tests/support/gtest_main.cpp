#include <gtest/gtest.h>
#include <QCoreApplication>

// Every test program owns a QCoreApplication, so fake servers, network clients and local event
// loops work on the main thread as they do in the application.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
