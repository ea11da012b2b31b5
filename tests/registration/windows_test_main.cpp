// The test program's entry: run as "--child ..." it serves one request of its parent without elevation;
// otherwise it runs the tests.
#include <gtest/gtest.h>

#include "windows_test_support.h"

int main(int argc, char** argv) {
  const int child = vanto::registration::testing::runChildRequestIfAny();
  if (child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
