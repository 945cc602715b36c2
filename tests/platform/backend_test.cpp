// The program's current backend: set for a run, reset at its end.
#include "platform/backend.h"

#include <gtest/gtest.h>

#include "platform/headless.h"

namespace qv::platform {
namespace {

TEST(BackendTest, ResetLeavesNoBackend) {
  HeadlessBackend headless;
  set_backend(&headless);
  ASSERT_TRUE(has_backend());
  EXPECT_EQ(&backend(), &headless);
  reset_backend();
  EXPECT_FALSE(has_backend());
}

}  // namespace
}  // namespace qv::platform
