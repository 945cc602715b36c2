// The command-line style every program shares: GNU long options, --help, --version, one-line
// complaints with status 2.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// The status of a command line that cannot be run, and of --help or --version that could not
// be written.
inline constexpr int kCommandLineStatus = 2;

struct OptionSpec {
  const char* name;  // the long name without "--"
  char short_name;   // 0: none
  bool takes_value;
};

struct GivenOption {
  std::string name;   // "--name", however it was spelt (short, abbreviated, with "=")
  std::string value;  // empty for an option without a value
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

// "<program>: <message>" as one line on `err`; returns kCommandLineStatus.
int command_line_error(const char* program, std::string_view message, std::FILE* err = stderr);

// Writes `text` to standard output and flushes it: 0, or kCommandLineStatus with a line on
// standard error when it cannot be written (a full disk, a closed pipe).
int print_text(const char* program, std::string_view text);

// "<program> <version of the package>\n".
std::string version_text(const char* program);

}  // namespace qv::platform
