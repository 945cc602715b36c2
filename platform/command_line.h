// The command-line style every program shares: GNU long options, --help, --version, complaints
// with status 2 and a pointer to --help, and each program's options defined once in a table.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv::platform {

// The status of a command line that cannot be run, and of --help or --version that could not
// be written.
inline constexpr int kCommandLineStatus = 2;

struct OptionSpec {
  const char* name;                   // the long name without "--"
  char short_name = 0;                // 0: none
  const char* placeholder = nullptr;  // the value as the help names it; nullptr: takes none
  const char* help = "";              // its help lines, '\n' between them

  constexpr bool takes_value() const { return placeholder != nullptr; }
};

struct GivenOption {
  std::string name;       // "--name", however it was spelt (short, abbreviated, with "=")
  std::string value;      // empty for an option without a value
  std::size_t index = 0;  // the option's place among the specs it was read with
};

struct CommandLine {
  std::vector<GivenOption> options;   // in the order given; --help and --version are not here
  std::vector<std::string> operands;  // every other argument, those after "--" included
  bool help = false;                  // --help or -h
  bool version = false;               // --version
};

// Reads the arguments with getopt_long, `specs` plus --help (-h) and --version. False with a
// short reason ("unknown option --x", "--output needs a value", "--help takes no value") for a
// line that cannot be read. An option's value must not be empty.
bool parse_command_line(int argc, const char* const* argv, std::span<const OptionSpec> specs,
                        CommandLine& line, std::string& error);

// The option lines of a help text, --help and --version last: each option two spaces in, its
// help in a column `width` further on, or on the lines below when the option is too wide.
std::string option_help(std::span<const OptionSpec> specs, std::size_t width);

// "<program>: <message>" on `err`, then "Try '<program> --help'."; returns kCommandLineStatus.
int command_line_error(const char* program, std::string_view message, std::FILE* err = stderr);

// Writes `text` to standard output and flushes it: 0, or kCommandLineStatus with a line on
// standard error when it cannot be written (a full disk, a closed pipe).
int print_text(const char* program, std::string_view text);

// "<program> <version of the package>\n" and the copyright line.
std::string version_text(const char* program);

// A whole number written in decimal digits only (no sign, space or other letter) from `low` to
// `high`; false, `value` untouched, for anything else.
bool parse_number(std::string_view text, long long low, long long high, long long& value);

// ---- A program's options as one table: the parser, the help text and the settings come from
// its entries, so that an option cannot be read without being documented or stored.

// The words of a choice's placeholder, and them as "a, b or c".
std::vector<std::string_view> choice_words(const OptionSpec& definition);
std::string word_list(const std::vector<std::string_view>& words);

// One option and how its value reaches the program's settings.
template <class Settings>
struct Option {
  OptionSpec definition;
  // Stores `value` (empty for an option without one); false with the complaint that follows
  // the option's name ("takes a number from 1 to 1024, not '0'"). A reference: an entry
  // without a store does not build.
  bool (&store)(Settings& settings, const OptionSpec& definition, const std::string& value,
                std::string& why);

  // Stores for the common kinds. `Member` may name a member of a base of Settings.
  template <auto Member>
  static bool text(Settings& settings, const OptionSpec&, const std::string& value, std::string&) {
    settings.*Member = value;
    return true;
  }
  template <auto Member>
  static bool flag(Settings& settings, const OptionSpec&, const std::string&, std::string&) {
    settings.*Member = true;
    return true;
  }
  // One of the words of the placeholder ("csv|jsonl|xlsx"), stored as the value in the same
  // place of `Values`.
  template <auto Member, auto... Values>
  static bool choice(Settings& settings, const OptionSpec& definition, const std::string& value,
                     std::string& why) {
    const std::remove_cvref_t<decltype(settings.*Member)> values[] = {Values...};
    const std::vector<std::string_view> words = choice_words(definition);
    for (std::size_t i = 0; i < words.size() && i < sizeof...(Values); ++i) {
      if (words[i] != value) continue;
      settings.*Member = values[i];
      return true;
    }
    why = "is " + word_list(words) + ", not '" + value + "'";
    return false;
  }
};

namespace detail {
constexpr bool same_name(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
}  // namespace detail

// True when every option has a name of its own and a help text: what each program checks of
// its table where it defines it.
template <class Settings>
constexpr bool options_complete(std::span<const Option<Settings>> options) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    const OptionSpec& definition = options[i].definition;
    if (definition.name == nullptr || definition.name[0] == '\0' || definition.help == nullptr ||
        definition.help[0] == '\0')
      return false;
    if (detail::same_name(definition.name, "help") ||
        detail::same_name(definition.name, "version") || definition.short_name == 'h')
      return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (detail::same_name(definition.name, options[j].definition.name)) return false;
      if (definition.short_name != 0 && definition.short_name == options[j].definition.short_name)
        return false;
    }
  }
  return true;
}

template <class Settings>
std::vector<OptionSpec> option_specs(std::span<const Option<Settings>> options) {
  std::vector<OptionSpec> specs;
  for (const Option<Settings>& option : options) specs.push_back(option.definition);
  return specs;
}

// Reads the arguments as above, with the specs of a program's table.
template <class Settings>
bool parse_command_line(int argc, const char* const* argv,
                        std::span<const Option<Settings>> options, CommandLine& line,
                        std::string& error) {
  return parse_command_line(argc, argv, option_specs(options), line, error);
}

// The option lines of a help text from a program's table.
template <class Settings>
std::string option_help(std::span<const Option<Settings>> options, std::size_t width) {
  return option_help(option_specs(options), width);
}

// Stores the options of `line`, read with the specs of `options`, in the order given; false
// with "--name <complaint>" at the first that cannot be stored.
template <class Settings>
bool store_options(std::span<const Option<Settings>> options, const CommandLine& line,
                   Settings& settings, std::string& error) {
  for (const GivenOption& given : line.options) {
    const Option<Settings>& option = options[given.index];
    std::string why;
    if (!option.store(settings, option.definition, given.value, why)) {
      error = given.name + " " + why;
      return false;
    }
  }
  return true;
}

}  // namespace qv::platform
