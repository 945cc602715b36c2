// The officers' accounts file: written whole beside its place, readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "web/auth.h"

namespace qv::web {
namespace {

namespace fs = std::filesystem;

TEST(UsersFile, AccountsAreAddedAndReplacedInAFileOnlyItsOwnerReads) {
  char name[] = "/tmp/qv-users-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const fs::path dir = name;
  const std::string path = (dir / "users").string();
  const mode_t mask = umask(022);
  std::string error;
  EXPECT_TRUE(set_user_password(path, "ann", "first secret", &error)) << error;
  EXPECT_TRUE(set_user_password(path, "bob", "his secret", &error)) << error;
  EXPECT_TRUE(set_user_password(path, "ann", "second secret", &error)) << error;
  umask(mask);

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  Users users;
  ASSERT_TRUE(users.load(path, &error)) << error;
  EXPECT_TRUE(users.verify("ann", "second secret"));
  EXPECT_FALSE(users.verify("ann", "first secret"));
  EXPECT_TRUE(users.verify("bob", "his secret"));
  // Nothing of the temporary files is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::web
