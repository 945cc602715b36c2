// The command-line style every program shares: GNU long options, --help, --version, one-line
// complaints with status 2.
#include "platform/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>

namespace qv::platform {

namespace {

// Long options are told apart by index; short letters keep their own code below this.
constexpr int kLongBase = 256;

}  // namespace

bool parse_command_line(int argc, const char* const* argv, std::span<const OptionSpec> specs,
                        CommandLine& line, std::string& error) {
  std::vector<OptionSpec> all(specs.begin(), specs.end());
  const std::size_t help = all.size();
  all.push_back({"help", 'h', false});
  const std::size_t version = all.size();
  all.push_back({"version", 0, false});

  std::vector<option> longs;
  std::string shorts = ":";  // a missing value is reported as ':' and not printed by getopt
  for (std::size_t i = 0; i < all.size(); ++i) {
    longs.push_back({all[i].name, all[i].takes_value ? required_argument : no_argument, nullptr,
                     kLongBase + static_cast<int>(i)});
    if (all[i].short_name != 0) {
      shorts += all[i].short_name;
      if (all[i].takes_value) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});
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
  opterr = 0;
  optind = 0;  // 0 starts getopt afresh, also when a program parses more than once
  for (;;) {
    const int code = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), nullptr);
    if (code == -1) break;
    if (code == '?') {
      if (optopt >= kLongBase) {
        error = long_name(index_of(optopt)) + " takes no value";
      } else if (optopt != 0) {
        error = std::string("unknown option -") + static_cast<char>(optopt);
      } else {
        std::string given = args[optind - 1];
        error = "unknown option " + given.substr(0, given.find('='));
      }
      return false;
    }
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
      if (all[i].takes_value && value.empty()) {
        error = long_name(i) + " needs a value";
        return false;
      }
      line.options.push_back({long_name(i), value});
    }
  }
  for (int i = optind; i < argc; ++i) line.operands.emplace_back(args[i]);
  return true;
}

int command_line_error(const char* program, std::string_view message, std::FILE* err) {
  std::fprintf(err, "%s: %.*s\n", program, static_cast<int>(message.size()), message.data());
  return kCommandLineStatus;
}

int print_text(const char* program, std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
  const int error = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "%s: standard output: %s\n", program, std::strerror(error));
  return kCommandLineStatus;
}

std::string version_text(const char* program) {
  return std::string(program) + " " QV_VERSION "\n";
}

}  // namespace qv::platform
