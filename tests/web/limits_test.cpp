// What the web server survives at its limits: floods of connections that send nothing, a lack
// of descriptors, clients that never read, signals, a crash's leftovers; and the numbers of its
// command line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keycodes.h"
#include "support/web_server_process.h"
#include "support/web_session_client.h"

namespace qv::webtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

template <class F>
bool eventually(F f, seconds limit = seconds(30)) {
  const auto deadline = steady_clock::now() + limit;
  while (!f()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// The test holds more than a thousand sockets: as many descriptors as it may have.
void raise_own_open_files() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

// A file of the test's own for the server's standard error.
class LogFile {
 public:
  LogFile() {
    char name[] = "/tmp/qv-web-log-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~LogFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int lines_with(const std::string& part) const {
    std::istringstream in(text());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  std::string path_;
};

// A TCP connection to the server from the loopback address `source` (127.x.y.z), or -1.
int connect_from(const std::string& source, unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// True once the server has closed its end: nothing more will come.
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char c;
  const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

class Sockets {
 public:
  ~Sockets() {
    for (int fd : fds_) close(fd);
  }
  void add(int fd) { fds_.push_back(fd); }
  const std::vector<int>& all() const { return fds_; }
  int closed() const {
    return static_cast<int>(std::count_if(fds_.begin(), fds_.end(), closed_by_server));
  }

 private:
  std::vector<int> fds_;
};

// The share of one core the process used over the next second.
double cpu_share(pid_t pid) {
  auto ticks = [pid] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {  // fields 14 and 15: user and system time
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
  };
  const long long before = ticks();
  const auto start = steady_clock::now();
  std::this_thread::sleep_for(seconds(1));
  const long long after = ticks();
  const double elapsed = std::chrono::duration<double>(steady_clock::now() - start).count();
  return static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
}

[[maybe_unused]] long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    std::getline(in, key);
  }
  return value;
}

int open_descriptors(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::end(it); it.increment(ec))
    ++n;
  return n;
}

// The live session programs of the server.
std::vector<pid_t> programs_of(pid_t server) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == server && state != 'Z' && line.find("(quorvant)") != std::string::npos)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

WebServerSetup setup(const std::string& log_file, unsigned long open_files = 0,
                     const std::string& tmpdir = "", std::vector<std::string> args = {}) {
  WebServerSetup s;
  s.args = std::move(args);
  s.tmpdir = tmpdir;
  s.log_file = log_file;
  s.open_files = open_files;
  return s;
}

std::string origin(const WebServer& s) {
  return "http://" + s.host();
}

// A request head cut short, as a slow sender leaves it.
std::string partial_head(const WebServer& s) {
  return "GET / HTTP/1.1\r\nHost: " + s.host() + "\r\nUser-Agent: sl";
}

// 1,100 connections that send no whole request, from 40 addresses, against a server allowed
// 1,024 descriptors: the newest come in in place of the oldest, a login still does, and the
// server does not spin.
TEST(WebLimits, HalfOpenConnectionsBeyondTheOpenFilesKeepNoLoginOut) {
  raise_own_open_files();
  LogFile log;
  WebServer server(setup(log.path(), 1024));
  ASSERT_TRUE(server.started());
  Sockets flood;
  for (int i = 0; i < 1100; ++i) {
    const int fd = connect_from("127.0.1." + std::to_string(1 + i % 40), server.port());
    ASSERT_GE(fd, 0) << i;
    if (i % 2 == 0) send_all(fd, partial_head(server));
    flood.add(fd);
  }
  EXPECT_TRUE(eventually([&] { return flood.closed() >= 1100 - 1024; }, seconds(10)))
      << flood.closed() << " closed";
  EXPECT_LT(cpu_share(server.pid()), 0.20);
  const auto start = steady_clock::now();
  const std::string cookie = server.login();
  EXPECT_EQ(cookie.size(), 32u);
  EXPECT_LT(steady_clock::now() - start, seconds(2));
  EXPECT_EQ(log.lines_with("dropping those that waited longest without a request"), 1)
      << log.text();
}

// One address holds at most its share of connections without a login, and is told so in one
// line; another address still gets in, and so does it once its connections have timed out.
TEST(WebLimits, OneAddressHoldsItsShareOfConnectionsWithoutALogin) {
  raise_own_open_files();
  LogFile log;
  WebServer server(setup(log.path()));
  ASSERT_TRUE(server.started());
  Sockets flood;
  for (int i = 0; i < 100; ++i) {
    const int fd = connect_from("127.0.2.1", server.port());
    ASSERT_GE(fd, 0) << i;
    flood.add(fd);
  }
  EXPECT_TRUE(eventually([&] { return flood.closed() == 100 - 32; }, seconds(10)))
      << flood.closed() << " closed";
  const std::string cookie = server.login();  // from 127.0.0.1
  EXPECT_EQ(cookie.size(), 32u);
  EXPECT_EQ(log.lines_with("refusing connections from \"127.0.2.1\""), 1) << log.text();
  // They waited without a request: after the few seconds a head may take, they are closed too,
  // which makes room.
  EXPECT_TRUE(eventually([&] { return flood.closed() == 100; }, seconds(20)));
  EXPECT_EQ(log.lines_with("closing connections from \"127.0.2.1\" that sent no request"), 1)
      << log.text();
  const int again = connect_from("127.0.2.1", server.port());
  ASSERT_GE(again, 0);
  Sockets later;
  later.add(again);
  ASSERT_TRUE(send_all(again, "GET / HTTP/1.1\r\nHost: " + server.host() +
                                  "\r\nCookie: qv_session=" + cookie + "\r\n\r\n"));
  char head[16] = {};
  timeval wait{10, 0};
  setsockopt(again, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ASSERT_GT(recv(again, head, sizeof head - 1, MSG_WAITALL), 0);
  EXPECT_EQ(std::string(head).rfind("HTTP/1.1 200", 0), 0u) << head;
}

// True once the server has sent something on `fd`.
bool answered(int fd) {
  char c;
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Wrong tokens from one address whose clients wait for their held answers: held, they leave
// the address's share, so the right token from that address still gets in; past the address's
// share of held answers, they are answered at once.
TEST(WebLimits, HeldFailedLoginsLeaveTheirAddressRoomForTheRightToken) {
  raise_own_open_files();
  LogFile log;
  WebServer server(setup(log.path()));
  ASSERT_TRUE(server.started());
  Sockets wrong;
  constexpr int kWrong = 48;
  for (int i = 0; i < kWrong; ++i) {
    const int fd = connect_from("127.0.0.1", server.port());
    ASSERT_GE(fd, 0) << i;
    wrong.add(fd);
    ASSERT_TRUE(send_all(
        fd, "GET /?token=wrong-token-0123456789 HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n"));
  }
  ASSERT_TRUE(eventually(
      [&] { return log.lines_with("failed login token from 127.0.0.1") == kWrong; }, seconds(10)))
      << log.text();
  // Each failure doubles the wait, to a minute by the ninth: most are held well beyond the
  // seconds this waits, and those past the 32 held are not.
  const auto count_answered = [&] {
    return std::count_if(wrong.all().begin(), wrong.all().end(), answered);
  };
  EXPECT_TRUE(eventually([&] { return count_answered() >= kWrong - 32; }, seconds(10)))
      << count_answered() << " answered";
  EXPECT_LT(count_answered(), kWrong);
  const std::string cookie = server.login();
  EXPECT_EQ(cookie.size(), 32u);
  EXPECT_EQ(log.lines_with("refusing connections"), 0) << log.text();
}

// Every client behind the trusted proxy comes from its address: that address holds no share.
TEST(WebLimits, ConnectionsFromTheTrustedProxyHoldNoShare) {
  raise_own_open_files();
  LogFile log;
  WebServer server(setup(log.path(), 0, "", {"--trust-proxy", "127.0.4.1"}));
  ASSERT_TRUE(server.started());
  Sockets proxied;
  constexpr int kConnections = 40;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = connect_from("127.0.4.1", server.port());
    ASSERT_GE(fd, 0) << i;
    proxied.add(fd);
    ASSERT_TRUE(send_all(fd, partial_head(server)));
  }
  int answered_401 = 0;
  for (const int fd : proxied.all()) {
    if (!send_all(fd, "ow\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n")) continue;
    char head[16] = {};
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (recv(fd, head, sizeof head - 1, MSG_WAITALL) > 0)
      answered_401 += std::string(head).rfind("HTTP/1.1 401", 0) == 0;
  }
  EXPECT_EQ(answered_401, kConnections);
  EXPECT_EQ(log.lines_with("refusing connections"), 0) << log.text();
}

// A slow sender's head or body: closed within seconds, with one line for its address.
TEST(WebLimits, ARequestSentSlowlyIsClosed) {
  LogFile log;
  WebServer server(setup(log.path()));
  ASSERT_TRUE(server.started());
  Sockets slow;
  const int head = connect_from("127.0.3.1", server.port());
  const int body = connect_from("127.0.3.1", server.port());
  ASSERT_GE(head, 0);
  ASSERT_GE(body, 0);
  slow.add(head);
  slow.add(body);
  ASSERT_TRUE(send_all(head, partial_head(server)));
  ASSERT_TRUE(send_all(body, "POST /login HTTP/1.1\r\nHost: " + server.host() +
                                 "\r\nContent-Type: application/x-www-form-urlencoded"
                                 "\r\nContent-Length: 100\r\n\r\nuser=a"));
  // A byte every half second keeps neither open.
  const bool closed = eventually(
      [&] {
        send_all(head, "x");
        send_all(body, "x");
        std::this_thread::sleep_for(milliseconds(500));
        return slow.closed() == 2;
      },
      seconds(20));
  EXPECT_TRUE(closed);
  EXPECT_EQ(log.lines_with("closing connections from \"127.0.3.1\""), 1) << log.text();
}

// With no descriptor left the server rests between tries instead of spinning, says so once,
// and takes connections again as soon as it can.
TEST(WebLimits, OutOfDescriptorsTheServerPausesAcceptingAndSaysSoOnce) {
  raise_own_open_files();
  LogFile log;
  WebServer server(setup(log.path()));
  ASSERT_TRUE(server.started());
  const std::string cookie = server.login();
  ASSERT_EQ(cookie.size(), 32u);
  rlimit saved{};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
  // Fewer descriptors than the server counted on, as when something else takes them.
  const rlimit low{static_cast<rlim_t>(open_descriptors(server.pid()) + 20), saved.rlim_max};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  Sockets flood;
  for (int i = 0; i < 60; ++i) {
    // Logged in and kept open after the answer: nothing the server may drop to make room.
    const int fd = connect_from("127.0.4." + std::to_string(1 + i % 3), server.port());
    ASSERT_GE(fd, 0);
    send_all(fd, "GET / HTTP/1.1\r\nHost: " + server.host() + "\r\nCookie: qv_session=" + cookie +
                     "\r\n\r\n");
    flood.add(fd);
  }
  EXPECT_TRUE(eventually([&] { return log.lines_with("accepting paused") > 0; }, seconds(10)));
  EXPECT_LT(cpu_share(server.pid()), 0.20);
  EXPECT_EQ(log.lines_with("accepting paused: Too many open files"), 1) << log.text();
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  const auto start = steady_clock::now();
  EXPECT_EQ(server.login().size(), 32u);
  EXPECT_LT(steady_clock::now() - start, seconds(2));
}

// A thousand requests for the font whose answers nobody reads: each is sent from the one copy
// built in, so the server stays small.
TEST(WebLimits, AThousandUnreadFontsLeaveTheServerSmall) {
  raise_own_open_files();
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string cookie = server.login();
  ASSERT_EQ(cookie.size(), 32u);
  const std::string request = "GET /DejaVuSansMono.ttf HTTP/1.1\r\nHost: " + server.host() +
                              "\r\nCookie: qv_session=" + cookie + "\r\n\r\n";
  Sockets readers;
  for (int i = 0; i < 1000; ++i) {
    const int fd = connect_from("127.0.0.1", server.port());
    ASSERT_GE(fd, 0) << i;
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(send_all(fd, request)) << i;
    readers.add(fd);
  }
  // Every one is answered, none closed: the last one's answer starts to arrive.
  pollfd last{readers.all().back(), POLLIN, 0};
  EXPECT_EQ(poll(&last, 1, 10000), 1);
  char head[13] = {};
  EXPECT_EQ(recv(readers.all().back(), head, 12, MSG_WAITALL), 12);
  EXPECT_STREQ(head, "HTTP/1.1 200");
  EXPECT_EQ(readers.closed(), 0);
  std::this_thread::sleep_for(milliseconds(500));
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's own bookkeeping is larger than the limit
  EXPECT_LT(rss_kib(server.pid()), 50 * 1024);
#endif
  EXPECT_EQ(server.get("/", cookie).status, 200);
}

// Signals that would end the server end it as SIGTERM does: sessions, programs and reports'
// folders go, status 0. SIGPIPE is not one of them.
TEST(WebLimits, EndingSignalsCleanUpAsSigtermDoes) {
  for (const int sig : {SIGHUP, SIGQUIT, SIGUSR1, SIGXCPU, SIGRTMIN + 1}) {
    SCOPED_TRACE(strsignal(sig));
    WebServer server;
    ASSERT_TRUE(server.started());
    Client c(server, server.login(), origin(server));
    ASSERT_TRUE(c.wait_for_screen("Esc"));
    std::vector<pid_t> programs;
    ASSERT_TRUE(eventually([&] { return (programs = programs_of(server.pid())).size() == 1; }));
    ASSERT_FALSE(fs::is_empty(server.runtime()));
    if (sig == SIGHUP) {
      kill(server.pid(), SIGPIPE);  // ignored: the server goes on
      EXPECT_EQ(server.get("/").status, 401);
    }
    EXPECT_EQ(server.stop(sig), 0);
    EXPECT_NE(kill(programs[0], 0), 0) << "its program still runs";
    EXPECT_TRUE(fs::is_empty(server.runtime()));
  }
}

// The folders of the server's own, under TMPDIR, named after it.
std::vector<std::string> folders_of(const std::string& tmp, pid_t pid) {
  std::vector<std::string> out;
  const std::string prefix = "quorvant-web-" + std::to_string(pid) + "-";
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
  return out;
}

// What a killed server left is gone after the next start; a live server's folder is kept.
TEST(WebLimits, AStartRemovesWhatAKilledServerLeftAndKeepsALiveOnes) {
  char tmp[] = "/tmp/qv-web-shared-XXXXXX";
  ASSERT_NE(mkdtemp(tmp), nullptr);
  std::string killed_folder;
  {
    WebServer killed(setup("", 0, tmp));
    ASSERT_TRUE(killed.started());
    Client c(killed, killed.login(), origin(killed));
    ASSERT_TRUE(c.wait_for_screen("Esc"));
    const std::vector<std::string> mine = folders_of(tmp, killed.pid());
    ASSERT_EQ(mine.size(), 1u);
    killed_folder = mine[0];
    ASSERT_FALSE(fs::is_empty(killed_folder));  // the session's folder inside
    killed.stop(SIGKILL);
  }
  ASSERT_TRUE(fs::exists(killed_folder));
  WebServer live(setup("", 0, tmp));
  ASSERT_TRUE(live.started());
  EXPECT_FALSE(fs::exists(killed_folder));
  const std::vector<std::string> live_folders = folders_of(tmp, live.pid());
  ASSERT_EQ(live_folders.size(), 1u);
  {
    WebServer next(setup("", 0, tmp));  // another port, the same TMPDIR
    ASSERT_TRUE(next.started());
    EXPECT_TRUE(fs::exists(live_folders[0]));
    EXPECT_EQ(folders_of(tmp, next.pid()).size(), 1u);
  }
  EXPECT_TRUE(fs::exists(live_folders[0]));
  EXPECT_EQ(live.stop(), 0);
  EXPECT_TRUE(fs::is_empty(tmp));
  fs::remove_all(tmp);
}

// Applies one update message to an 80x25 screen as the page does.
void apply_update(const std::string& data, std::string& screen) {
  if (data.size() < 3 || data[0] != 'U') return;
  for (std::size_t at = 3; at + 4 <= data.size();) {
    const int first = static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8;
    const int count = static_cast<uint8_t>(data[at + 2]) | static_cast<uint8_t>(data[at + 3]) << 8;
    at += 4;
    for (int i = 0; i < count && at + 1 < data.size(); ++i, at += 2)
      if (first + i < 2000) screen[first + i] = data[at];
  }
}

// A client that sends the upgrade and its first keys in one write, as a fast one may: the keys
// are typed.
TEST(WebLimits, KeysSentWithTheUpgradeInOneWriteAreTyped) {
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string cookie = server.login();
  const int fd = connect_from("127.0.0.1", server.port());
  ASSERT_GE(fd, 0);
  Sockets own;
  own.add(fd);
  std::string keys;
  for (const char ch : std::string("Xyzzy")) {
    const uint16_t k = keys::key_for_ascii(static_cast<uint8_t>(ch));
    keys += static_cast<char>(k & 0xFF);
    keys += static_cast<char>(k >> 8);
  }
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  std::string frame = {static_cast<char>(0x82), static_cast<char>(0x80 | keys.size())};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < keys.size(); ++i) frame += static_cast<char>(keys[i] ^ mask[i % 4]);
  const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: " + server.host() +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " +
                              origin(server) + "\r\nCookie: qv_session=" + cookie + "\r\n\r\n";
  ASSERT_TRUE(send_all(fd, upgrade + frame));
  timeval wait{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string in;
  std::string screen(2000, ' ');
  bool switched = false;
  const auto deadline = steady_clock::now() + seconds(30);
  while (screen.substr(4 * 80, 80).find("Xyzzy") == std::string::npos &&
         steady_clock::now() < deadline) {
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "the server closed the session";
    in.append(buf, static_cast<std::size_t>(n));
    if (!switched) {
      const std::size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      ASSERT_EQ(in.rfind("HTTP/1.1 101", 0), 0u) << in;
      in.erase(0, end + 4);
      switched = true;
    }
    // Frames from the server are never masked.
    for (;;) {
      if (in.size() < 2) break;
      const int opcode = static_cast<uint8_t>(in[0]) & 0x0F;
      std::size_t length = static_cast<uint8_t>(in[1]) & 0x7F, at = 2;
      if (length == 126) {
        if (in.size() < 4) break;
        length = static_cast<uint8_t>(in[2]) << 8 | static_cast<uint8_t>(in[3]);
        at = 4;
      } else if (length == 127) {
        if (in.size() < 10) break;
        length = 0;
        for (int i = 2; i < 10; ++i) length = length << 8 | static_cast<uint8_t>(in[i]);
        at = 10;
      }
      if (in.size() < at + length) break;
      ASSERT_NE(opcode, 8) << "closed: " << in.substr(at, length);
      if (opcode == 2) apply_update(in.substr(at, length), screen);
      in.erase(0, at + length);
    }
  }
  EXPECT_NE(screen.substr(4 * 80, 80).find("Xyzzy"), std::string::npos) << screen.substr(0, 480);
}

// How quorvant-web ends with `args`, allowed `open_files` descriptors (unchanged when 0); its
// standard error in `err`.
int status_of(const std::vector<std::string>& args, rlim_t open_files, std::string* err) {
  LogFile log;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.path().c_str(), O_WRONLY | O_TRUNC);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || null_fd < 0) _exit(127);
    dup2(fd, STDERR_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    if (open_files != 0) {
      const rlimit r{open_files, open_files};
      setrlimit(RLIMIT_NOFILE, &r);
    }
    std::vector<std::string> text = {QV_WEB_BINARY};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : text) argv.push_back(s.data());
    argv.push_back(nullptr);
    alarm(10);  // one that starts serving is ended
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *err = log.text();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every number of the command line: digits only, in range, or status 2 with the reason; and
// more sessions than the open-file limit holds.
TEST(WebLimits, NumbersOnTheCommandLineAreDigitsOnly) {
  const struct {
    std::vector<std::string> args;
    rlim_t open_files;
    const char* says;
  } cases[] = {
      {{"--listen", "127.0.0.1:+80"}, 0, "--listen needs ADDR:PORT"},
      {{"--listen", "127.0.0.1: 80"}, 0, "--listen needs ADDR:PORT"},
      {{"--listen", "127.0.0.1 :80"}, 0, "--listen needs ADDR:PORT"},
      {{"--listen", "127.0.0.1:80 "}, 0, "--listen needs ADDR:PORT"},
      {{"--listen", "127.0.0.1:-1"}, 0, "--listen needs ADDR:PORT"},
      {{"--listen", "127.0.0.1:0x50"}, 0, "--listen needs ADDR:PORT"},
      {{"--listen", "127.0.0.1:65536"}, 0, "--listen needs ADDR:PORT"},
      {{"--listen", "127.0.0.1:"}, 0, "--listen needs ADDR:PORT"},
      {{"--max-sessions", " 5"}, 0, "--max-sessions needs a number from 1 to 10000"},
      {{"--max-sessions", "+5"}, 0, "--max-sessions needs a number from 1 to 10000"},
      {{"--max-sessions", "5 "}, 0, "--max-sessions needs a number from 1 to 10000"},
      {{"--max-sessions", "-5"}, 0, "--max-sessions needs a number from 1 to 10000"},
      {{"--max-sessions", "5e1"}, 0, "--max-sessions needs a number from 1 to 10000"},
      {{"--max-sessions", "0"}, 0, "--max-sessions needs a number from 1 to 10000"},
      {{"--max-sessions", "10001"}, 0, "--max-sessions needs a number from 1 to 10000"},
      {{"--idle-minutes", " 5"}, 0, "--idle-minutes needs a number from 0.01 to 1440"},
      {{"--idle-minutes", "+5"}, 0, "--idle-minutes needs a number from 0.01 to 1440"},
      {{"--max-sessions", "10000"},
       1024,
       "--max-sessions 10000 needs 20096 open files and the limit is 1024"},
      {{"--max-sessions", "465"}, 1024, "needs 1026 open files and the limit is 1024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " '" + c.args[1] + "'");
    std::string err;
    EXPECT_EQ(status_of(c.args, c.open_files, &err), 2);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  // The most that fit in 1,024 do start.
  WebServer most(setup("", 1024, "", {"--max-sessions", "464"}));
  EXPECT_TRUE(most.started());
}

}  // namespace
}  // namespace qv::webtest
