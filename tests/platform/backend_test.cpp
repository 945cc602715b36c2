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

// A scripted time passing ends a wait for a key at once; a poll sees no key before it, and a
// plain wait for a key passes over it.
TEST(BackendTest, HeadlessTimePassesWhereTheScriptSays) {
  HeadlessBackend headless;
  headless.push_key('a');
  headless.pass_time();
  headless.push_key('b');
  headless.pass_time();
  headless.push_key('c');
  EXPECT_EQ(headless.pending(), 3u);
  EXPECT_TRUE(headless.key_within(1000));
  EXPECT_EQ(headless.read_key(), 'a');
  EXPECT_FALSE(headless.key_ready());
  EXPECT_FALSE(headless.key_within(1000));
  EXPECT_TRUE(headless.key_ready());
  EXPECT_EQ(headless.read_key(), 'b');
  EXPECT_EQ(headless.read_key(), 'c');
  EXPECT_THROW(headless.key_within(1000), ScriptExhausted);
}

// A backend that only polls: the key it finds on its second look ends the wait.
class PollOnly : public Backend {
 public:
  bool key_ready() override { return ++looks_ >= ready_at_; }
  uint16_t read_key() override { return 0; }
  uint8_t shift_state() override { return 0; }
  int looks_ = 0;
  int ready_at_ = 2;
};

TEST(BackendTest, AWaitForAKeyLooksUntilOneComesOrTheTimeIsUp) {
  PollOnly polled;
  EXPECT_TRUE(polled.key_within(60000));
  EXPECT_EQ(polled.looks_, 2);
  PollOnly none;
  none.ready_at_ = 1000000;
  EXPECT_FALSE(none.key_within(0));
  EXPECT_EQ(none.looks_, 1);
}

}  // namespace
}  // namespace qv::platform
