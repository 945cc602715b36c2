// A session's life against the real server: a page that comes back to it, who may not, why it
// could not start, the reports it keeps, the limits its program runs under.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/web_server_process.h"
#include "support/web_session_client.h"
#include "web/child.h"

namespace qv::webtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Runs a real server process in each test, logs in and connects clients that act as browser pages,
// then checks what the page is sent, what the server logs and which processes are alive. The
// server reports to a page in short JSON notes, which the helpers here search as plain text. The
// id and key in the "session" note make up the address by which a later connection asks for the
// same session. Process checks read /proc directly, so the file needs Linux. What happens in
// another process is mostly polled for with a time limit.
std::string origin(const WebServer& s) {
  return "http://" + s.host();
}

// Calls f at least once, then every 20 ms until it holds or the limit has passed. The clock is
// read only between calls, so a slow f can overrun the limit. Several callers assign to captured
// variables inside f and use the last value afterwards, so f must leave them in a usable state
// when it returns true.
template <class F>
bool eventually(F f, seconds limit = seconds(30)) {
  const auto deadline = steady_clock::now() + limit;
  while (!f()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The string value of `field` in a note, or empty.
std::string field(const std::string& note, const std::string& name) {
  // The opening quote of the value is part of the search, so only string values are found. A field
  // such as "again":true gives an empty result, which is why the tests search for that one as
  // text.
  const std::string start = "\"" + name + "\":\"";
  const std::size_t at = note.find(start);
  if (at == std::string::npos) return "";
  const std::size_t end = note.find('"', at + start.size());
  // In {"id":"ab"} the match is at 1 and is 6 characters long, the value starts at 7 and its
  // closing quote is at 9, so 9 - 1 - 6 = 2 characters are taken. Escapes are not undone: an
  // escaped quote would end the value early.
  return note.substr(at + start.size(), end - at - start.size());
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The live (not yet reaped) session programs of the server.
std::vector<pid_t> programs_of(pid_t server) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the entries of /proc named by digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then skipped, not treated as an
    // error.
    if (!std::getline(in, line)) continue;
    // The process name stands in parentheses and may itself hold spaces or a ')', so the fixed
    // fields are counted from the last one. Two characters on, past ") ", come the state and the
    // parent's pid.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A zombie keeps its parent's pid until it is reaped, so its state has to be checked as well.
    // The name is matched with both parentheses, which keeps "(quorvant-web)" out, and with it a
    // child that has forked but not yet become the program.
    if (ppid == server && state != 'Z' && line.find("(quorvant)") != std::string::npos)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Walks all subfolders. The error code forms are used so that a missing folder gives an empty list
// and a failure on the way ends the walk with what was found so far, without an exception.
std::vector<std::string> pdfs_under(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->path().extension() == ".pdf") out.push_back(it->path().string());
  return out;
}

// The id and key go into the address as they stand, with no URL encoding.
std::string resume_target(const std::string& session_note) {
  return "/ws?session=" + field(session_note, "id") + "&key=" + field(session_note, "key");
}

// The first client lives in an inner block, so its destructor drops the connection while the
// server runs on. The second client must then find the same session id, the same process, the same
// figures and the same report.
TEST(WebReattach, ADroppedPageComesBackToItsSessionWholeWithItsReports) {
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string cookie = server.login();
  std::string note, report;
  {
    Client first(server, cookie, origin(server));
    // This note must be in hand before the drop, as it is the only source of the id and key used
    // to come back.
    const std::optional<std::string> session = first.wait_for_note("\"session\"");
    ASSERT_TRUE(session.has_value());
    note = *session;
    ASSERT_TRUE(first.send_text("kept"));
    ASSERT_TRUE(to_worked_results(first));
    first.send_keys({keys::kF8});
    const std::optional<std::string> pdf = first.wait_for_note("\"pdf\"");
    ASSERT_TRUE(pdf.has_value());
    report = field(*pdf, "id");
    // Waiting for the figure here settles that it was on the screen before the drop, so finding it
    // later says something about the session and not about timing.
    ASSERT_TRUE(first.wait_for_text(13, "215,929.06"));
  }  // the connection drops, without a word from the page
  // Taken after the drop: the program has to outlive its page. The same list is compared again
  // once the page is back.
  const std::vector<pid_t> programs = programs_of(server.pid());
  ASSERT_EQ(programs.size(), 1u);

  Client back(server, cookie, origin(server), resume_target(note));
  ASSERT_TRUE(back.open());
  // Every cell comes again, to a client that starts from a blank screen.
  EXPECT_TRUE(back.wait_for_text(13, "215,929.06"));
  EXPECT_TRUE(back.wait_for_text(17, "75,635.45"));
  const std::optional<std::string> again = back.wait_for_note("\"session\"");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(field(*again, "id"), field(note, "id"));
  EXPECT_NE(again->find("\"again\":true"), std::string::npos);
  const std::optional<std::string> listed = back.wait_for_note("\"pdf\"");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(field(*listed, "id"), report);
  EXPECT_NE(listed->find("\"old\":true"), std::string::npos);  // listed, not fetched again
  EXPECT_EQ(server.get("/download/" + report, cookie).status, 200);
  // Equal pids mean that the page got the old process back and that no second one was started
  // beside it.
  EXPECT_EQ(programs_of(server.pid()), programs);
  // The log comes from another process, so the line is waited for; the count must be exactly one.
  EXPECT_TRUE(eventually([&] { return count_of(server.log(), " reattached from 127.0.0.1") == 1; }))
      << server.log();
  // The session goes on.
  back.send_keys({keys::kEsc});
  EXPECT_TRUE(back.wait_for_text(21, "877.57"));
}

// A wrong claim to a session is not refused with an error: the connection opens and is given a new
// session, with another id and "again":false. Each case spoils one part of the claim, or swaps the
// parts, and leaves the rest right.
TEST(WebReattach, AForgedKeyOrAnotherLoginsCookieGetsASessionOfItsOwn) {
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string cookie = server.login();
  // A second login to the same server gives a second cookie. With it even the right id and key
  // must fail, since a session belongs to the login that began it.
  const std::string other_login = server.login();
  Client owner(server, cookie, origin(server));
  const std::optional<std::string> note = owner.wait_for_note("\"session\"");
  ASSERT_TRUE(note.has_value());
  ASSERT_TRUE(owner.send_text("kept"));
  ASSERT_TRUE(owner.wait_for_screen("Esc"));
  const std::string id = field(*note, "id"), key = field(*note, "key");
  const std::string forged = "0123456789abcdef0123456789abcdef";
  const struct {
    const char* what;
    // A reference to one of the two cookies above, which outlive the table. The target is held by
    // value because it is joined together in the table's initializer.
    const std::string& cookie;
    std::string target;
  } cases[] = {
      {"another login's cookie with the right key", other_login,
       "/ws?session=" + id + "&key=" + key},
      {"a forged key", cookie, "/ws?session=" + id + "&key=" + forged},
      {"the key as the session", cookie, "/ws?session=" + key + "&key=" + id},
      {"a session that never was", cookie, "/ws?session=" + forged + "&key=" + key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client thief(server, c.cookie, origin(server), c.target);
    ASSERT_TRUE(thief.open());
    const std::optional<std::string> got = thief.wait_for_note("\"session\"");
    ASSERT_TRUE(got.has_value());
    EXPECT_NE(field(*got, "id"), id);
    EXPECT_NE(got->find("\"again\":false"), std::string::npos);
    EXPECT_TRUE(thief.wait_for_screen("Esc"));
  }
  // One line for each of the four cases. The owner stays connected all through, so no reattachment
  // at all may be logged.
  EXPECT_EQ(count_of(server.log(), "named no live session of its login"), 4u) << server.log();
  EXPECT_EQ(count_of(server.log(), "reattached"), 0u) << server.log();
  // The owner's page still has its session, and was never told it moved.
  ASSERT_TRUE(owner.type("Still mine"));
  EXPECT_TRUE(owner.wait_for_text(5, "Still mine"));
  // Asked only after the typed text has come back, so that the connection has had traffic since
  // the last attempt.
  EXPECT_FALSE(owner.has_note("moved"));
}

// A connection that dropped without the server seeing it yet: the page that comes back takes
// the session over, and the one the server still had is told so.
TEST(WebReattach, APageComingBackTakesItsSessionFromTheConnectionItLost) {
  // Unlike in the first test, the old client stays open to the end, so the server has two
  // connections claiming one session.
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string cookie = server.login();
  Client stale(server, cookie, origin(server));
  const std::optional<std::string> note = stale.wait_for_note("\"session\"");
  ASSERT_TRUE(note.has_value());
  ASSERT_TRUE(stale.send_text("kept"));
  ASSERT_TRUE(stale.type("Taken"));
  ASSERT_TRUE(stale.wait_for_text(5, "Taken"));
  // The new client starts blank, so "Taken" can reach it only by the server sending the session's
  // screen again.
  Client back(server, cookie, origin(server), resume_target(*note));
  EXPECT_TRUE(back.wait_for_text(5, "Taken"));
  const std::optional<std::string> moved = stale.wait_for_note("\"end\"");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(field(*moved, "why"), "moved");
  EXPECT_EQ(programs_of(server.pid()).size(), 1u);
  // The new text must land right after the old in the same field: the input position is kept along
  // with the cells.
  ASSERT_TRUE(back.type(" over"));
  EXPECT_TRUE(back.wait_for_text(5, "Taken over"));
}

TEST(WebReattach, ASessionKeptForItsPageGivesWayToANewOneThatNeedsTheRoom) {
  // With a single place, a new session can start only if the kept one is given up.
  WebServer server({"--max-sessions", "1"});
  ASSERT_TRUE(server.started());
  const std::string cookie = server.login();
  std::vector<pid_t> kept;
  {
    Client dropped(server, cookie, origin(server));
    ASSERT_TRUE(dropped.wait_for_note("\"session\"").has_value());
    ASSERT_TRUE(dropped.send_text("kept"));
    ASSERT_TRUE(dropped.wait_for_screen("Esc"));
    // The predicate also fills kept, so the pid that is compared later is the one seen when the
    // wait succeeded.
    ASSERT_TRUE(eventually([&] { return (kept = programs_of(server.pid())).size() == 1; }));
  }
  // Once the server has seen the drop, the one place is free again for a new session.
  std::unique_ptr<Client> next;
  // Until the server has noticed the drop, the old session may still hold the place and opening
  // can fail, so each try uses a fresh client. The one that succeeds stays in next.
  ASSERT_TRUE(eventually([&] {
    next = std::make_unique<Client>(server, cookie, origin(server));
    return next->open();
  }));
  EXPECT_TRUE(next->wait_for_screen("Esc"));
  EXPECT_TRUE(eventually([&] {
    const std::vector<pid_t> now = programs_of(server.pid());
    // Both conditions are needed: the size alone would also be met by the old program before it
    // has gone.
    return now.size() == 1 && now != kept;
  }));
  EXPECT_EQ(count_of(server.log(), "session 1 ended: its place was needed"), 1u) << server.log();
}

// The server's and its program's binaries in a folder of the test's own, beside the build's
// copy so that the server's can be a hard link; the program copied, or left out.
class ProgramFolder {
 public:
  explicit ProgramFolder(bool with_program) {
    const fs::path built = QV_WEB_BINARY;
    // The pid keeps test processes running at the same time apart. Within one process the path is
    // the same each time, so one ProgramFolder must be destroyed before the next is made;
    // otherwise the copies would fail on existing files.
    path_ = (built.parent_path() / ("qv-start-test-" + std::to_string(getpid()))).string();
    fs::create_directories(path_);
    std::error_code ec;
    // A hard link can fail, for example across file systems, and the file is then copied instead.
    fs::create_hard_link(built, server(), ec);
    if (ec) fs::copy_file(built, server());
    // Always a copy: a hard link shares its mode with the original, so the chmod in the test below
    // would take the execute right from the build's own program.
    if (with_program) fs::copy_file(built.parent_path() / "quorvant", program());
  }
  ~ProgramFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string server() const { return path_ + "/quorvant-web"; }
  std::string program() const { return path_ + "/quorvant"; }

 private:
  std::string path_;
};

// For each fault, two pages in turn must be told the same reason in an "end" note, and the log
// must carry that reason once for each of them.
TEST(WebStart, EachReasonASessionCannotStartIsToldToThePageAndLoggedOnce) {
  enum class Fault { program_missing, program_not_executable, screen_file_missing, no_folder };
  const struct {
    const char* what;
    Fault fault;
    const char* says;
  } cases[] = {
      {"program missing", Fault::program_missing, "the program {bin}/quorvant is missing"},
      {"program not executable", Fault::program_not_executable,
       "the program {bin}/quorvant is not executable"},
      {"no screen file", Fault::screen_file_missing,
       "the screen file QUORVANT.SCN is missing from {dir}"},
      {"the folder gone", Fault::no_folder, "the folder {dir} cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the server, so it is destroyed after it and the binaries stay in place while
    // the server runs.
    const ProgramFolder bin(true);
    // The missing screen file is arranged before the start; the other three faults are made once
    // the server is up.
    WebServer server({}, c.fault != Fault::screen_file_missing, "", bin.server());
    ASSERT_TRUE(server.started());
    // Broken after the start, which checks that the program is there.
    if (c.fault == Fault::program_missing) fs::remove(bin.program());
    if (c.fault == Fault::program_not_executable) chmod(bin.program().c_str(), 0644);
    if (c.fault == Fault::no_folder) fs::remove_all(server.folder());
    std::string says = c.says;
    // Both placeholders, {bin} and {dir}, are five characters long, so one replacement serves for
    // either. In "the program {bin}/quorvant is missing" characters 12 to 16 give way to the
    // folder's path.
    says.replace(says.find('{'), 5,
                 says.find("{bin}") != std::string::npos
                     ? fs::path(bin.program()).parent_path().string()
                     : server.folder());
    const std::string cookie = server.login();
    // The second page shows that a failed start leaves nothing behind that would change the answer
    // to the next one.
    for (int tab = 0; tab < 2; ++tab) {
      Client page(server, cookie, origin(server));
      ASSERT_TRUE(page.open());
      const std::optional<std::string> end = page.wait_for_note("\"end\"");
      ASSERT_TRUE(end.has_value());
      EXPECT_EQ(field(*end, "why"), "failed");
      EXPECT_EQ(field(*end, "text"), "The session could not start: " + says + ".");
    }
    // Once each time a session could not start, and never "started" or "ended" for one.
    const std::string log = server.log();
    EXPECT_EQ(count_of(log, "could not start: " + says), 2u) << log;
    // The count above checks the reason; this one rules out further failures logged with some
    // other reason.
    EXPECT_EQ(count_of(log, "could not start"), 2u) << log;
    EXPECT_EQ(count_of(log, " started"), 0u) << log;
    EXPECT_EQ(count_of(log, " ended"), 0u) << log;
    EXPECT_TRUE(eventually([&] { return programs_of(server.pid()).empty(); }));
  }
}

// Makes three reports more than the hundred that are kept and checks that the first three go, in
// order, from the page's list, the disk and the download address.
TEST(WebReports, PastAHundredReportsTheOldestGoFromTheServerAndThePage) {
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string cookie = server.login();
  Client c(server, cookie, origin(server));
  ASSERT_TRUE(to_worked_results(c));
  constexpr int kReports = 103;
  std::vector<std::string> ids;
  // Goes through all notes received so far, in order of arrival, so element i is the id of the
  // report made by key press i.
  auto pdf_notes = [&] {
    std::vector<std::string> out;
    for (const std::string& n : c.notes())
      if (n.find("\"t\":\"pdf\"") != std::string::npos) out.push_back(field(n, "id"));
    return out;
  };
  for (int i = 0; i < kReports; ++i) {
    // One at a time: a key while a report is made stops it.
    c.send_keys({keys::kF8});
    const auto deadline = steady_clock::now() + seconds(30);
    // Reads one message at a time until the next report's note is in. The deadline is looked at
    // between reads only.
    while (pdf_notes().size() < static_cast<std::size_t>(i + 1) && steady_clock::now() < deadline)
      ASSERT_TRUE(c.read_one());
    ASSERT_EQ(pdf_notes().size(), static_cast<std::size_t>(i + 1));
  }
  ids = pdf_notes();
  // Each 101st report's note is followed by the one of the oldest going.
  ASSERT_TRUE(c.wait_for_note("{\"t\":\"gone\",\"id\":\"" + ids[2] + "\"}").has_value());
  std::vector<std::string> gone;
  for (const std::string& n : c.notes())
    if (n.find("\"t\":\"gone\"") != std::string::npos) gone.push_back(field(n, "id"));
  // Exact equality checks number and order together: reports 0, 1 and 2, and no other.
  EXPECT_EQ(gone, std::vector<std::string>(ids.begin(), ids.begin() + 3));
  EXPECT_EQ(pdfs_under(server.runtime()).size(), 100u);
  // The two sides of the boundary: index 2 is the last one removed, index 3 the oldest one kept.
  EXPECT_EQ(server.get("/download/" + ids[2], cookie).status, 404);
  EXPECT_EQ(server.get("/download/" + ids[3], cookie).status, 200);
  EXPECT_EQ(server.get("/download/" + ids.back(), cookie).status, 200);
}

// One limit of /proc/PID/limits: its soft and hard values.
std::pair<std::string, std::string> limit_of(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    // Matches only at the start of the line. The names contain spaces, so the name is cut off
    // before the rest is split into words.
    if (line.rfind(name, 0) != 0) continue;
    std::istringstream rest(line.substr(name.size()));
    std::string soft, hard;
    // Read as text because a value may be the word "unlimited". From "Max open files 1024 4096
    // files" the result is "1024" and "4096".
    rest >> soft >> hard;
    return {soft, hard};
  }
  // A process that has gone or a name that is not listed gives two empty strings, which match no
  // expected number.
  return {};
}

TEST(WebLimits, ASessionsProgramRunsUnderItsLimits) {
  WebServer server;
  ASSERT_TRUE(server.started());
  Client c(server, server.login(), origin(server));
  ASSERT_TRUE(c.wait_for_screen("Esc"));
  std::vector<pid_t> programs;
  ASSERT_TRUE(eventually([&] { return (programs = programs_of(server.pid())).size() == 1; }));
  // The expected values are the defaults of the server's own type, so a changed default needs no
  // change here.
  const qv::web::ChildLimits limits;
  const struct {
    const char* name;
    unsigned long value;
  } cases[] = {
      {"Max cpu time", limits.cpu_seconds},       {"Max file size", limits.file_bytes},
      {"Max open files", limits.open_files},      {"Max core file size", 0},
#ifndef __SANITIZE_ADDRESS__  // the sanitizer reserves terabytes of address space
      {"Max address space", limits.memory_bytes},
#endif
  };
  for (const auto& l : cases) {
    SCOPED_TRACE(l.name);
    const auto [soft, hard] = limit_of(programs[0], l.name);
    EXPECT_EQ(soft, std::to_string(l.value));
    // The hard limit must equal the soft one: a process may raise its soft limit as far as the
    // hard one, and this leaves it no room.
    EXPECT_EQ(hard, std::to_string(l.value));
    // Not merely what the server had itself.
    if (l.value != 0) {
      // Compared with the server's own limit, since a child inherits its parent's. Zero is left
      // out because the server may itself run with core files turned off.
      EXPECT_NE(limit_of(server.pid(), l.name).first, soft);
    }
  }
}

}  // namespace
}  // namespace qv::webtest
