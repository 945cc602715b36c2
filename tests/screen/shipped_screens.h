// Test support: a fresh headless display with the shipped screen file loaded.
#pragma once

#include "screen/screen_file.h"
#include "support/headless.h"

namespace qv::testing {

class ShippedScreenFileTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    handle_ = load_screen_file(QV_SCREEN_FILE, 1);
    ASSERT_EQ(handle_, 0);
  }

  int handle_ = -1;
};

}  // namespace qv::testing
