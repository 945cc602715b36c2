// The command-line style every program keeps, checked on a built or an installed binary.
#include "packaging/command_line_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "e2e/pty_session.h"
#include "support/files.h"

namespace qv::packaging {

namespace {

// Splits a comma-separated list, dropping empty items. When no comma is left, find gives npos,
// which min clamps to the list's size, so the last item is taken and start moves past the end,
// stopping the loop. "a,,b" gives "a" and "b"; an empty list gives nothing.
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Counts newlines, so a last line without one is not counted.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

std::vector<std::string> program_names() {
  return split(QV_PROGRAMS);
}

void expect_command_line_style(const std::string& binary, const std::string& name) {
  SCOPED_TRACE(name);
  for (const char* help : {"--help", "-h"}) {
    const e2e::PlainRun r = e2e::run_without_terminal(binary, {help});
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 0) << help;
    const std::string usage = "Usage: " + name;
    EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
    // The prefix alone would let "Usage: quorvant-batch" pass for quorvant, so the name must end
    // here. The size is compared first to keep the index in range.
    EXPECT_TRUE(r.out.size() > usage.size() &&
                (r.out[usage.size()] == ' ' || r.out[usage.size()] == '\n'))
        << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    // Every help lists the options, --help among them, and the exit statuses.
    EXPECT_NE(r.out.find("\n  -h, --help "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }

  const e2e::PlainRun version = e2e::run_without_terminal(binary, {"--version"});
  EXPECT_EQ(version.status.code, 0);
  EXPECT_EQ(version.out, name + " " + QV_PACKAGE_VERSION +
                             "\nCopyright 2026 quorvant developers. All rights reserved.\n");

  // On standard error a line that begins with the program's name, then the pointer to --help;
  // nothing on its output.
  const struct {
    // After "--" the word "--bogus" is a plain argument, no longer an option, and must be refused
    // just the same.
    std::vector<std::string> args;
  } refused[] = {{{"--bogus"}}, {{"-Q"}}, {{"--version=1"}}, {{"--", "--bogus", "more"}}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const e2e::PlainRun r = e2e::run_without_terminal(binary, c.args);
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 2);
    EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
    EXPECT_EQ(line_count(r.err), 2u) << r.err;
    const std::string hint = "\nTry '" + name + " --help'.\n";
    // The hint starts with the newline that ends the complaint. With two newlines in all, the
    // complaint is exactly one line.
    EXPECT_TRUE(r.err.size() > hint.size() && r.err.ends_with(hint)) << r.err;
    EXPECT_EQ(r.out, "");
  }

  for (const char* info : {"--help", "--version"}) {
    // Writes to /dev/full fail with "no space left", so a program that ignores output errors would
    // exit with 0 here. The exec puts the program in the shell's place, its path as $0 and the
    // option as $1.
    const e2e::PlainRun full =
        e2e::run_without_terminal("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", binary, info});
    EXPECT_EQ(full.status.code, 2) << info;
    EXPECT_EQ(full.err.rfind(name + ": ", 0), 0u) << full.err;
  }
}

void expect_help_names_every_variable(const std::string& quorvant_binary) {
  std::set<std::string> variables;
  // Matches only calls with a quoted name. The pattern itself contains a parenthesis followed by a
  // quote, hence the raw string's own delimiter.
  const std::regex getenv_call(R"re(getenv\("([A-Za-z_0-9]+)"\))re");
  for (const char* folder : {"app", "analysis", "forms", "screen", "platform"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(QV_SOURCE_DIR) / folder)) {
      if (!entry.is_regular_file()) continue;
      // Kept in a variable because the matches point into it.
      const std::string text = testing::read_file(entry.path());
      for (std::sregex_iterator m(text.begin(), text.end(), getenv_call), end; m != end; ++m)
        variables.insert((*m)[1]);
    }
  }
  // These at least must be found, so that a change in how the code reads them shows here.
  for (const char* named : {"QUORVANT_PRINTER", "NO_COLOR", "ESCDELAY", "TERM"})
    EXPECT_TRUE(variables.count(named)) << named << " is no longer read";

  const e2e::PlainRun help = e2e::run_without_terminal(quorvant_binary, {"--help"});
  ASSERT_EQ(help.status.code, 0);
  // The name must open an indented line and be followed by a space, so a mention within a sentence
  // does not count. Names hold only letters, digits and underscores, so they need no escaping in
  // the pattern.
  for (const std::string& v : variables)
    EXPECT_TRUE(std::regex_search(help.out, std::regex("\\n +" + v + " ")))
        << v << " is missing from\n"
        << help.out;
}

}  // namespace qv::packaging
