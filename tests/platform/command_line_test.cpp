// Reading a command line: long and short options, values, operands, "--", and the refusals.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::platform {
namespace {

// An entry without a value name, like "plain", is a flag. "report" is the whole beginning of
// "reports", so the pair tests both an exact name against a longer one and an abbreviation that
// fits two.
constexpr OptionSpec kSpecs[] = {{"output", 'o', "FILE"},
                                 {"plain"},
                                 {"jobs", 0, "N"},
                                 {"report", 0, "KIND"},
                                 {"reports", 0, "DIR"}};

struct Parsed {
  bool ok;
  std::string text;  // options as name=value, then operands in brackets, or the error
};

// Flattens the result into one string, so that a table row can check names, values and order in a
// single comparison. The arguments come by value because the program name is put in front of them.
Parsed parse(std::vector<const char*> args) {
  // Stands where argv[0] would; the expected texts show that it is not read as an operand.
  args.insert(args.begin(), "prog");
  CommandLine line;
  std::string error;
  if (!parse_command_line(static_cast<int>(args.size()), args.data(), kSpecs, line, error))
    return {false, error};
  std::string text;
  // Help and version are flags of their own, not entries in the options, so they come first in the
  // text wherever they were given.
  if (line.help) text += "help ";
  if (line.version) text += "version ";
  // Each option leaves a space behind it and operands do not, which is why some expected texts end
  // in a space.
  for (const GivenOption& o : line.options) text += o.name + "=" + o.value + " ";
  for (const std::string& a : line.operands) text += "[" + a + "]";
  return {true, text};
}

// An option may follow an operand, but after "--" even "--plain" is an operand, as a lone "-" is
// anywhere. "--report" is accepted although "--reports" begins with it, because an exact name
// wins. A repeated option is kept each time, in order, and not replaced by the last.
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

// The message gives the long name even when the letter was typed, so "-o" complains about
// --output. An empty value counts as a missing one, whether joined by '=' or given as its own
// argument. An unknown name is reported without its "=1".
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

// Numbers of an option: decimal digits alone, inside the range; nothing else is read as one.
TEST(CommandLine, NumbersAreDigitsOnlyAndInRange) {
  // The value of a refused row is only a filler; the check below expects -1 for those.
  const struct {
    const char* text;
    bool ok;
    long long value;
  } cases[] = {
      {"5", true, 5},      {"65535", true, 65535},
      {"007", true, 7},    {"0", false, 0},
      {"65536", false, 0}, {"+5", false, 0},
      {"-5", false, 0},    {" 5", false, 0},
      {"5 ", false, 0},    {"5\n", false, 0},
      {"", false, 0},      {"0x10", false, 0},
      {"1e3", false, 0},   {"5.0", false, 0},
      {"1,000", false, 0}, {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // Lies outside the accepted range, so it shows that a refused text leaves the caller's value
    // untouched.
    long long value = -1;
    // Both ends belong to the range: 65535 passes, while 0 and 65536 are refused. The row of 23
    // digits is too large for a long long and has to be refused too, not wrapped into range.
    EXPECT_EQ(parse_number(c.text, 1, 65535, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -1);
  }
}

// A program's settings and table, with one option of each kind of store.
enum class Colour { Red, Green, Blue };
// The initial values are what a program runs with when an option is not given, since only options
// on the command line are stored.
struct Settings {
  std::string output;
  bool plain = false;
  Colour colour = Colour::Red;
  int count = 0;
};
using TestOption = Option<Settings>;

// A store written by hand for what the ready-made ones do not cover. On refusal it leaves the
// setting alone and gives only the rest of the sentence in `why`; the option's name is put before
// it by the caller. Testing the size refuses "12" instead of reading it as 1.
bool store_count(Settings& s, const OptionSpec&, const std::string& value, std::string& why) {
  if (value.size() != 1 || value[0] < '1' || value[0] > '9') {
    why = "takes a digit from 1 to 9, not '" + value + "'";
    return false;
  }
  s.count = value[0] - '0';
  return true;
}

// The enumerators of a choice stand in the order of the words in its value name: "blue" is the
// third word and stores the third, Colour::Blue. Change one list and the other must follow.
constexpr TestOption kTable[] = {
    {{"output", 'o', "FILE", "write to FILE"}, TestOption::text<&Settings::output>},
    {{"plain", 0, nullptr, "no colours"}, TestOption::flag<&Settings::plain>},
    {{"colour", 0, "red|green|blue", "the colour to paint in,\nred by default"},
     TestOption::choice<&Settings::colour, Colour::Red, Colour::Green, Colour::Blue>},
    {{"count", 'n', "N", "how many"}, store_count},
};
// Checked while compiling, so a table with a missing help text or a clashing name stops the build
// before any test runs.
static_assert(options_complete<Settings>(kTable));

// The settings `args` give, or the error.
std::string store(std::vector<const char*> args, Settings& settings) {
  args.insert(args.begin(), "prog");
  CommandLine line;
  std::string error;
  // The order matters: storing reads what parsing left in `line`, and || skips it when parsing has
  // failed, so the error is that of the first step to fail.
  if (!parse_command_line<Settings>(static_cast<int>(args.size()), args.data(), kTable, line,
                                    error) ||
      !store_options<Settings>(kTable, line, settings, error))
    return error;
  return "";
}

TEST(OptionTable, StoresEachOptionInItsSetting) {
  Settings s;
  // "--cou" is the shortest form that means count alone; "--co" would fit colour as well.
  EXPECT_EQ(store({"-o", "a", "--plain", "--colour", "blue", "--cou=3"}, s), "");
  EXPECT_EQ(s.output, "a");
  EXPECT_TRUE(s.plain);
  EXPECT_EQ(s.colour, Colour::Blue);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(store({"--colour", "green"}, s), "");
  EXPECT_EQ(s.colour, Colour::Green);
  // Red is also the default, so it is asked for after green, where only a real store can bring it
  // back.
  EXPECT_EQ(store({"--colour", "red"}, s), "");
  EXPECT_EQ(s.colour, Colour::Red);
  // The first option that cannot be stored is named as the table names it.
  EXPECT_EQ(store({"--col", "pink", "-n", "0"}, s), "--colour is red, green or blue, not 'pink'");
  // The same two bad options the other way round: the order on the command line decides which is
  // reported, not the order of the table.
  EXPECT_EQ(store({"-n", "0", "--col", "pink"}, s), "--count takes a digit from 1 to 9, not '0'");
}

TEST(OptionTable, HelpLinesComeFromTheTable) {
  // The width counts from after the indent of two. "-n, --count N" takes 13 of the 16 and is
  // padded by three; "-o, --output FILE" takes 17, so its text moves to the next line. A line
  // break inside a help text continues in the same column.
  EXPECT_EQ(option_help<Settings>(kTable, 16),
            "  -o, --output FILE\n"
            "                  write to FILE\n"
            "  --plain         no colours\n"
            "  --colour red|green|blue\n"
            "                  the colour to paint in,\n"
            "                  red by default\n"
            "  -n, --count N   how many\n"
            "  -h, --help      show this text\n"
            "  --version       show the version\n");
  // Help and version are added even to an empty table. "-h, --help" is 10 wide, so a width of 11
  // leaves one space.
  EXPECT_EQ(option_help({}, 11), "  -h, --help show this text\n  --version  show the version\n");
}

// An entry cannot be written without a store.
template <class Entry>
concept WrittenWithoutStore = requires {
  Entry{OptionSpec{"a", 0, nullptr, "x"}};
};
// The counterpart that must compile: without it, the refusal of the first concept could come from
// some other mistake in the entry.
template <class Entry>
concept WrittenWithStore = requires {
  Entry{OptionSpec{"a", 0, nullptr, "x"}, store_count};
};
static_assert(!WrittenWithoutStore<TestOption> && WrittenWithStore<TestOption>);

// Each row breaks one rule: no help text, no name, a name used twice, a letter used twice, and
// then the built-in "help", 'h' and "version" taken by an entry.
TEST(OptionTable, IncompleteTablesAreRefused) {
  const struct {
    TestOption options[2];
  } refused[] = {
      {{{{"a", 0, nullptr, ""}, store_count}, {{"b", 0, nullptr, "y"}, store_count}}},
      {{{{"", 0, nullptr, "x"}, store_count}, {{"b", 0, nullptr, "y"}, store_count}}},
      {{{{"a", 0, nullptr, "x"}, store_count}, {{"a", 0, nullptr, "y"}, store_count}}},
      {{{{"a", 'a', nullptr, "x"}, store_count}, {{"b", 'a', nullptr, "y"}, store_count}}},
      {{{{"a", 0, nullptr, "x"}, store_count}, {{"help", 0, nullptr, "y"}, store_count}}},
      {{{{"a", 'h', nullptr, "x"}, store_count}, {{"b", 0, nullptr, "y"}, store_count}}},
      {{{{"a", 0, nullptr, "x"}, store_count}, {{"version", 0, nullptr, "y"}, store_count}}},
  };
  for (const auto& table : refused) EXPECT_FALSE(options_complete<Settings>(table.options));
  // One name may begin another, as "a" does "ab"; only equal names clash.
  const TestOption fine[] = {{{"a", 'a', nullptr, "x"}, store_count},
                             {{"ab", 'b', nullptr, "y"}, store_count}};
  EXPECT_TRUE(options_complete<Settings>(fine));
}

}  // namespace
}  // namespace qv::platform
