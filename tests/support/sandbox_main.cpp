// main() of every test program: the tests run inside the sandbox.
#include <gtest/gtest.h>

#include "sandbox.hpp"

int main(int argc, char** argv) {
  wto::sandbox::Enter();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
