// Every built program's command line: --help, --version, unknown options and arguments.
#include <gtest/gtest.h>

#include "packaging/command_line_checks.h"

namespace qv::packaging {
namespace {

TEST(CommandLineTest, EveryProgramKeepsTheStyle) {
  const std::vector<std::string> names = program_names();
  ASSERT_GE(names.size(), 4u);
  for (const std::string& name : names) expect_command_line_style(QV_BIN_DIR "/" + name, name);
}

TEST(CommandLineTest, HelpNamesTheEnvironment) {
  expect_help_names_every_variable(QV_BIN_DIR "/quorvant");
}

}  // namespace
}  // namespace qv::packaging
