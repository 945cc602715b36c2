// A long headless run of random keys over every screen, watching for faults and for memory
// that keeps growing. Usage: quorvant_soak [KEYS [SEED]]; prints its figures on one line.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/records.h"
#include "platform/backend.h"
#include "platform/display.h"
#include "platform/headless.h"
#include "platform/keycodes.h"
#include "screen/keyboard.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_ASAN 1
#endif
#ifdef QV_ASAN
// The sanitizer runtime's own count; its allocator keeps freed blocks in quarantine, so the
// C library's figures say nothing there.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

namespace fs = std::filesystem;
namespace keys = qv::keys;
using Clock = std::chrono::steady_clock;

// Heap bytes in use: what the program holds, not what the allocator keeps for later.
std::size_t heap_in_use() {
#ifdef QV_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// A figure of /proc/self/status in KiB: VmRSS now, VmHWM the peak.
long status_kib(const char* field) {
  long value = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    std::fclose(f);
  }
  return value;
}

std::string row(int r) {
  return qv::platform::row_text(qv::platform::display(), r - 1);
}

// Random keys in the mix an officer's hands give, 'y' left out so that the confirmation box is
// always answered no; printing gets a key only now and then, so that most reports finish.
class KeySource {
 public:
  explicit KeySource(unsigned seed) : rng_(seed) {}

  uint16_t next() {
    const int pick = roll(100);
    if (pick < 28) return keys::key_for_ascii(static_cast<uint8_t>("0123456789.-"[roll(12)]));
    if (pick < 40) {
      static const char letters[] = "abcdefghijklmnopqrstuvwxzBSNn ,&'";
      return keys::key_for_ascii(static_cast<uint8_t>(letters[roll(sizeof letters - 1)]));
    }
    static const uint16_t moves[] = {keys::kEnter, keys::kUp, keys::kDown, keys::kPadPlus,
                                     keys::kTab};
    if (pick < 60) return moves[roll(std::size(moves))];
    static const uint16_t edits[] = {keys::kLeft,     keys::kRight,     keys::kHome,
                                     keys::kEnd,      keys::kBackspace, keys::kDel,
                                     keys::kIns,      keys::kCtrlLeft,  keys::kCtrlRight,
                                     keys::kCtrlHome, keys::kCtrlEnd};
    if (pick < 72) return edits[roll(std::size(edits))];
    if (pick < 81) return keys::kF9;
    if (pick < 84) return keys::kF8;
    if (pick < 87) return keys::kF2;
    if (pick < 89) return keys::kF3;
    if (pick < 96) return keys::kEsc;
    static const uint16_t others[] = {keys::kF1,      keys::kF10, keys::kPageUp, 0x0000,
                                      keys::kPadStar, 0x2D00,     0x00AE,        keys::kPageDown};
    return others[roll(std::size(others))];
  }
  int roll(std::size_t n) { return static_cast<int>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

// Which screen the display shows, by its heading.
const char* screen_shown() {
  if (row(4).find("Are you sure (Y/N):") != std::string::npos) return "confirm";
  const std::string heading = row(3);
  for (const char* name : {"Printing", "Lender Settings", "Results", "Mortgage", "Plan Analysis"})
    if (heading.find(name) != std::string::npos) return name;
  return "other";
}

// Keys made as the program asks for them.
class SoakBackend : public qv::platform::Backend {
 public:
  SoakBackend(std::function<uint16_t()> next, std::function<bool()> poll_finds_key)
      : next_(std::move(next)), poll_finds_key_(std::move(poll_finds_key)) {}
  bool key_ready() override {
    if (!waiting_ && poll_finds_key_()) {
      key_ = next_();
      waiting_ = true;
    }
    return waiting_;
  }
  uint16_t read_key() override {
    if (!waiting_) key_ = next_();
    waiting_ = false;
    return key_;
  }
  // A key is made as soon as the program waits for one, however long it would wait.
  bool key_within(int) override {
    if (!waiting_) key_ = next_();
    waiting_ = true;
    return true;
  }
  uint8_t shift_state() override { return 0; }

 private:
  std::function<uint16_t()> next_;
  std::function<bool()> poll_finds_key_;
  uint16_t key_ = 0;
  bool waiting_ = false;
};

struct Sample {
  uint64_t keys;
  std::size_t heap;
  long rss;
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;

  std::string pattern = (fs::temp_directory_path() / "qv-soak-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 2;
  const fs::path folder = pattern;
  fs::copy_file(QV_SCREEN_FILE, folder / "QUORVANT.SCN");
  fs::current_path(folder);
  const std::string printer = "file:" + (folder / "soak.prn").string();
  setenv("QUORVANT_PRINTER", printer.c_str(), 1);

  KeySource source(seed);
  uint64_t sent = 0, ending_keys = 0, printed = 0;
  std::map<std::string, uint64_t> visits;  // times each screen was entered
  std::string last_screen;
  std::vector<Sample> samples;
  const uint64_t every = total / 20 > 0 ? total / 20 : 1;
  uint64_t next_sample = every;
  std::string fault;

  // What must hold on every screen, whatever was typed.
  const auto check = [&] {
    const std::string screen = screen_shown();
    if (screen != last_screen) ++visits[screen];
    last_screen = screen;
    if (strnlen(qv::g_loan.client_name, sizeof qv::g_loan.client_name) > qv::kClientNameChars)
      fault = "client name unterminated";
    for (const char* t : {qv::g_setup.wide_printer_setup, qv::g_setup.narrow_printer_setup,
                          qv::g_setup.letterhead[0], qv::g_setup.letterhead[3]})
      if (strnlen(t, qv::kSettingChars + 1) > qv::kSettingChars) fault = "setting unterminated";
    if (qv::platform::display().cursor_row() > qv::platform::kRows) fault = "cursor off the screen";
    if (!fault.empty()) throw qv::platform::ScriptExhausted();
  };
  // The key for a wait: a random one, or at the end the way out of every screen and a yes to
  // the confirmation box.
  const auto next_key = [&]() -> uint16_t {
    check();
    if (sent >= total) {
      if (++ending_keys > 1000) {
        fault = "the program did not end";
        throw qv::platform::ScriptExhausted();
      }
      if (last_screen == "confirm") return keys::key_for_ascii('y');
      if (last_screen == "Lender Settings") return keys::kF9;
      return keys::kEsc;
    }
    // Samples are taken away from the printing screen, where a report's text is alive.
    if (++sent >= next_sample && last_screen != "Printing") {
      next_sample += every;
      samples.push_back({sent, heap_in_use(), status_kib("VmRSS")});
      std::error_code ignored;
      const std::uintmax_t size = fs::file_size(folder / "soak.prn", ignored);
      if (!ignored) printed += size;
      fs::resize_file(folder / "soak.prn", 0, ignored);  // the reports need no keeping
    }
    return source.next();
  };
  // Polls during printing find a key now and then, so that most reports finish.
  SoakBackend backend(next_key, [&] { return sent < total && source.roll(20000) == 0; });
  qv::platform::set_backend(&backend);

  std::vector<std::string> args = {"quorvant"};
  std::vector<char*> argv_program = {args[0].data(), nullptr};
  const Clock::time_point start = Clock::now();
  int status = -1;
  try {
    status = qv::run_program(1, argv_program.data());
  } catch (const qv::platform::ScriptExhausted&) {
    if (fault.empty()) fault = "the keys ran out before the program ended";
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  qv::platform::set_backend(nullptr);
  fs::current_path(fs::temp_directory_path());
  std::error_code ignored;
  fs::remove_all(folder, ignored);

  if (fault.empty() && status != 0)
    fault = "the program ended with status " + std::to_string(status);
  // After a warm-up of a quarter of the run, the heap in use may not keep growing.
  std::size_t warm = 0, highest = 0;
  long peak_rss_sampled = 0;
  for (const Sample& s : samples) {
    peak_rss_sampled = std::max(peak_rss_sampled, s.rss);
    if (s.keys <= total / 4) {
      warm = std::max(warm, s.heap);
    } else {
      highest = std::max(highest, s.heap);
    }
  }
  constexpr std::size_t kSlack = 64 * 1024;
  if (fault.empty() && highest > warm + kSlack)
    fault = "the heap grew from " + std::to_string(warm) + " to " + std::to_string(highest) +
            " bytes after the warm-up";

  std::string screens;
  for (const auto& [name, count] : visits) screens += " " + name + " " + std::to_string(count);
  std::printf(
      "soak: %llu keys in %.1f s (%.0f keys/s), seed %u; screens entered:%s; %llu report bytes "
      "printed; heap in use after warm-up %zu, highest later %zu bytes; RSS %ld KiB sampled, "
      "peak %ld KiB\n",
      static_cast<unsigned long long>(sent), seconds, sent / seconds, seed, screens.c_str(),
      static_cast<unsigned long long>(printed), warm, highest, peak_rss_sampled,
      status_kib("VmHWM"));
  std::fflush(stdout);
  if (!fault.empty()) {
    std::fprintf(stderr, "soak: FAILED: %s\n", fault.c_str());
    return 1;
  }
  return 0;
}
