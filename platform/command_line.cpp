// The command-line style every program shares: GNU long options, --help, --version, complaints
// with status 2 and a pointer to --help.
#include "platform/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace qv::platform {

namespace {

// Long options are told apart by index; short letters keep their own code below this.
constexpr int kLongBase = 256;

// Both are appended behind a program's own specs, help first, for parsing and for the help text
// alike, so the program's options keep their indexes.
constexpr OptionSpec kHelp = {"help", 'h', nullptr, "show this text"};
constexpr OptionSpec kVersion = {"version", 0, nullptr, "show the version"};

// As the package's copyright file has it.
constexpr const char* kCopyright = "Copyright 2026 quorvant developers. All rights reserved.";

// "-q, --quiet", "--jobs N".
std::string option_label(const OptionSpec& definition) {
  std::string label;
  if (definition.short_name != 0) label = std::string("-") + definition.short_name + ", ";
  label += std::string("--") + definition.name;
  if (definition.takes_value()) label += std::string(" ") + definition.placeholder;
  return label;
}

}  // namespace

// An index in `line` counts within `specs`, which lets store_options use it on the program's
// table. On false, `line` may hold the options read before the complaint.
bool parse_command_line(int argc, const char* const* argv, std::span<const OptionSpec> specs,
                        CommandLine& line, std::string& error) {
  std::vector<OptionSpec> all(specs.begin(), specs.end());
  const std::size_t help = all.size();
  all.push_back(kHelp);
  const std::size_t version = all.size();
  all.push_back(kVersion);

  std::vector<option> longs;
  std::string shorts = ":";  // a missing value is reported as ':' and not printed by getopt
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Every long option returns 256 plus its index: with three specs the second comes back as 257,
    // --help as 259 and --version as 260.
    longs.push_back({all[i].name, all[i].takes_value() ? required_argument : no_argument, nullptr,
                     kLongBase + static_cast<int>(i)});
    if (all[i].short_name != 0) {
      shorts += all[i].short_name;
      if (all[i].takes_value()) shorts += ':';
    }
  }
  // getopt_long finds the end of the table by this entry of zeros.
  longs.push_back({nullptr, 0, nullptr, 0});
  // Turns either form of code into an index; all.size() means no match and must not be used to
  // index `all`.
  auto index_of = [&](int code) -> std::size_t {
    if (code >= kLongBase) return static_cast<std::size_t>(code - kLongBase);
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].short_name == code) return i;
    return all.size();
  };
  auto long_name = [&](std::size_t i) { return std::string("--") + all[i].name; };

  // getopt_long moves the operands behind the options, so it works on a copy of the array.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
  args.push_back(nullptr);
  line = CommandLine{};
  // Keeps getopt from printing its own messages; the complaint goes into `error` instead.
  opterr = 0;
  optind = 0;  // 0 starts getopt afresh, also when a program parses more than once
  for (;;) {
    const int code = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), nullptr);
    if (code == -1) break;
    if (code == '?') {
      // optopt tells the cases apart: a value given to a long option that takes none leaves 256
      // plus its index, an unknown short letter leaves that letter, and an unknown long option
      // leaves 0.
      if (optopt >= kLongBase) {
        error = long_name(index_of(optopt)) + " takes no value";
      } else if (optopt != 0) {
        error = std::string("unknown option -") + static_cast<char>(optopt);
      } else {
        // optind has already passed the argument, so it is one back. "--colour=red" is cut to
        // "--colour"; without a '=' the whole argument stays.
        std::string given = args[optind - 1];
        error = "unknown option " + given.substr(0, given.find('='));
      }
      return false;
    }
    // For ':' this finds no option, so the branch below looks up optopt and returns before `i` is
    // used.
    const std::size_t i = index_of(code);
    if (code == ':') {
      error = long_name(index_of(optopt)) + " needs a value";
      return false;
    }
    if (i == help) {
      line.help = true;
    } else if (i == version) {
      line.version = true;
    } else {
      const std::string value = optarg != nullptr ? optarg : "";
      // "--output=" arrives here as an empty value; getopt reports ':' only when no argument
      // follows at all.
      if (all[i].takes_value() && value.empty()) {
        error = long_name(i) + " needs a value";
        return false;
      }
      line.options.push_back({long_name(i), value, i});
    }
  }
  for (int i = optind; i < argc; ++i) line.operands.emplace_back(args[i]);
  return true;
}

std::string option_help(std::span<const OptionSpec> specs, std::size_t width) {
  std::vector<OptionSpec> all(specs.begin(), specs.end());
  all.push_back(kHelp);
  all.push_back(kVersion);
  const std::string indent(2 + width, ' ');
  std::string text;
  for (const OptionSpec& definition : all) {
    const std::string label = option_label(definition);
    text += "  " + label;
    // A label exactly `width` long also sends its help to the next line, as no space would be left
    // between them. With width 12, "--jobs N" gets four spaces.
    if (label.size() < width) {
      text.append(width - label.size(), ' ');
    } else {
      text += "\n" + indent;
    }
    for (const char* line = definition.help;;) {
      const char* end = std::strchr(line, '\n');
      if (end == nullptr) {
        text += std::string(line) + "\n";
        break;
      }
      text += std::string(line, end) + "\n" + indent;
      line = end + 1;
    }
  }
  return text;
}

// The views point into the placeholder's text, which must outlive them. A null or empty
// placeholder gives one empty word, not an empty list.
std::vector<std::string_view> choice_words(const OptionSpec& definition) {
  std::vector<std::string_view> words;
  const std::string_view all = definition.placeholder != nullptr ? definition.placeholder : "";
  for (std::size_t at = 0; at <= all.size();) {
    // Without a further '|' this is the end of the text, so `at` moves one past it and the loop
    // stops after the last word.
    const std::size_t bar = std::min(all.find('|', at), all.size());
    words.push_back(all.substr(at, bar - at));
    at = bar + 1;
  }
  return words;
}

std::string word_list(const std::vector<std::string_view>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last joint is " or ": two words give "a or b", three give "a, b or c".
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

int command_line_error(const char* program, std::string_view message, std::FILE* err) {
  // The precision bounds the message, since a string_view need not end in a zero byte.
  std::fprintf(err, "%s: %.*s\nTry '%s --help'.\n", program, static_cast<int>(message.size()),
               message.data(), program);
  return kCommandLineStatus;
}

int print_text(const char* program, std::string_view text) {
  // Cleared so that an error left by an earlier call is not reported; EIO stands in when the
  // failure sets none.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // Short texts may stay in the stream's buffer, so a full disk can show only at the flush. The
  // flush comes first in the test and therefore runs even after a short write.
  if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
  const int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "%s: standard output: %s\n", program, std::strerror(error));
  return kCommandLineStatus;
}

bool parse_number(std::string_view text, long long low, long long high, long long& value) {
  // from_chars would take a leading '-'; digits alone keep out signs and spaces alike.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // Parsed into a local so that `value` stays untouched on failure.
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Digits too many for a long long end in an error code here. Both limits are inclusive, and
  // leading zeros pass: "007" is 7.
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  value = v;
  return true;
}

// QV_VERSION must be a string literal, because it is joined to its neighbours at compile time.
std::string version_text(const char* program) {
  return std::string(program) + " " QV_VERSION "\n" + kCopyright + "\n";
}

}  // namespace qv::platform
