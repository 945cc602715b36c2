// The server's event log: one line a write, nothing a client typed able to forge another.
#include "web/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qv::web {
namespace {

// What log_event writes to standard error for `event`, read back from a pipe.
std::string logged(std::string_view event) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  // Text still buffered goes to the real standard error, not into the pipe ahead of the event.
  std::fflush(stderr);
  // Kept so that standard error can be put back once the event is written.
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  // Standard error is now the one write end left in this process. Putting the saved descriptor
  // back closes it, and the read loop then meets the end of the pipe instead of waiting forever.
  close(fds[1]);
  // Nothing reads the pipe until this returns, so the event must fit in the pipe's buffer.
  log_event(event);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return out;
}

TEST(Log, AnEventIsOneLineWithControlCharactersShownAsQuestionMarks) {
  const struct {
    const char* what;
    // A std::string rather than a C string, so that a case can hold a zero byte by giving its
    // length.
    std::string event;
    std::string line;
  } cases[] = {
      {"plain", "session 3 ended: idle", "quorvant-web: session 3 ended: idle\n"},
      {"a line end inside", "a\nquorvant-web: forged", "quorvant-web: a?quorvant-web: forged\n"},
      {"carriage return, tab, escape, delete", "x\r\t\x1b[2J\x7fy", "quorvant-web: x???[2J?y\n"},
      {"a zero byte", std::string("a\0b", 3), "quorvant-web: a?b\n"},
      {"letters beyond ASCII kept", "Pe\u00f1a", "quorvant-web: Pe\u00f1a\n"},
      {"empty", "", "quorvant-web: \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(logged(c.event), c.line) << c.what;
}

TEST(Log, AQuotedTextEscapesItsQuotesAndBackslashesAndHidesControlCharacters) {
  const struct {
    std::string text;
    // The outer quotes belong to the result, so an empty text gives two quotes and nothing between
    // them.
    std::string quoted;
  } cases[] = {
      {"ann.lee", "\"ann.lee\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"two\nlines", "\"two?lines\""},
      {std::string("nul\0l", 5), "\"nul?l\""},
      {"\x7f\x1f", "\"??\""},
      {"M\u00fcller", "\"M\u00fcller\""},
  };
  for (const auto& c : cases) EXPECT_EQ(log_quoted(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace qv::web
