// Reading a command line: long and short options, values, operands, "--", and the refusals.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::platform {
namespace {

constexpr OptionSpec kSpecs[] = {{"output", 'o', "FILE"},
                                 {"plain"},
                                 {"jobs", 0, "N"},
                                 {"report", 0, "KIND"},
                                 {"reports", 0, "DIR"}};

struct Parsed {
  bool ok;
  std::string text;  // options as name=value, then operands in brackets, or the error
};

Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "prog");
  CommandLine line;
  std::string error;
  if (!parse_command_line(static_cast<int>(args.size()), args.data(), kSpecs, line, error))
    return {false, error};
  std::string text;
  if (line.help) text += "help ";
  if (line.version) text += "version ";
  for (const GivenOption& o : line.options) text += o.name + "=" + o.value + " ";
  for (const std::string& a : line.operands) text += "[" + a + "]";
  return {true, text};
}

TEST(CommandLine, ReadsOptionsAndOperands) {
  const struct {
    std::vector<const char*> args;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{"--output", "a.csv", "in.csv"}, "--output=a.csv [in.csv]"},
      {{"--output=a.csv"}, "--output=a.csv "},
      {{"-o", "a.csv"}, "--output=a.csv "},
      {{"-oa.csv"}, "--output=a.csv "},
      {{"--out", "a"}, "--output=a "},  // a unique abbreviation
      {{"in.csv", "--plain"}, "--plain= [in.csv]"},
      {{"--", "--plain", "-"}, "[--plain][-]"},
      {{"-"}, "[-]"},
      {{"-h", "--version"}, "help version "},
      {{"--jobs", "2", "--jobs", "3"}, "--jobs=2 --jobs=3 "},
      {{"--report", "x", "--reports=y"}, "--report=x --reports=y "},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_TRUE(p.ok) << p.text;
    EXPECT_EQ(p.text, c.want);
  }
}

TEST(CommandLine, RefusesWithOneReason) {
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"--output"}, "--output needs a value"},
      {{"-o"}, "--output needs a value"},
      {{"--output="}, "--output needs a value"},
      {{"--output", ""}, "--output needs a value"},
      {{"--plain=yes"}, "--plain takes no value"},
      {{"--help=me"}, "--help takes no value"},
      {{"--repo", "x"}, "unknown option --repo"},  // --report or --reports
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok) << c.args[0];
    EXPECT_EQ(p.text, c.error);
  }
  // Parsing again starts afresh after a refusal.
  EXPECT_EQ(parse({"-o", "x"}).text, "--output=x ");
}

}  // namespace
}  // namespace qv::platform
