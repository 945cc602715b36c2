// A browser session: its program, and the WebSocket of the page it shows on, which may change.
#include "web/session.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/installed_files.h"
#include "platform/web_link.h"
#include "web/auth.h"
#include "web/child.h"
#include "web/log.h"
#include "web/request.h"

namespace qv::web {

namespace websocket = beast::websocket;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLargestKeyMessage = 256;  // 128 keys, or 42 typed characters
constexpr std::size_t kMostQueuedBytes = 1u << 20;
// The reports a session keeps; past them the oldest goes, from the server and the page.
constexpr std::size_t kMostReports = 100;
// A page that said it was going (a reload, or its tab closing: the page cannot tell which) has
// this long to come back; a reload comes back in a second or two. One that went without a word
// (a dropped connection, a laptop asleep) is kept for the rest of the idle time.
constexpr auto kReloadGrace = std::chrono::seconds(10);
// After its program ends, what it still wrote is read for this long at most.
constexpr auto kLastWords = std::chrono::seconds(2);
constexpr const char* kScreenFileName = "QUORVANT.SCN";

// `text` as the inside of a JSON string.
std::string json_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      constexpr const char* kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string end_note(std::string_view why, std::string_view text) {
  return "{\"t\":\"end\",\"why\":\"" + json_text(why) + "\",\"text\":\"" + json_text(text) + "\"}";
}

// The program looks for its screen file in the settings folder, and only when there is none
// there, for the installed one beside the programs (the server's folder too).
bool screen_file_missing(const std::string& folder) {
  struct stat st {};
  if (lstat((folder + "/" + kScreenFileName).c_str(), &st) == 0 || errno != ENOENT) return false;
  const std::string installed = platform::installed_data_file(kScreenFileName);
  return installed.empty() || (lstat(installed.c_str(), &st) != 0 && errno == ENOENT);
}

// Why a session ended, for the log, from its program's wait status.
std::string exit_reason(int status) {
  if (WIFSIGNALED(status)) return "crashed with signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "ended with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

// The page's side of a session, as its program sees it.
class Page {
 public:
  virtual ~Page() = default;
  virtual void send(bool binary, std::string data) = 0;
  // The page is no longer the session's: `note`, when there is one, goes to it before its
  // socket closes.
  virtual void finish(std::string note) = 0;
};

// A report the program finished, on offer under `id`.
struct Report {
  std::string id;
  std::string name;
  std::string path;
};

// The session's program, its reports and its timers: it outlives a page that reloads.
class Program final : public Session, public std::enable_shared_from_this<Program> {
 public:
  Program(ServerState& server, std::string cookie)
      : server_(server),
        link_(server.ioc),
        timer_(server.ioc),
        last_words_(server.ioc),
        cookie_(std::move(cookie)),
        id_(random_id()),
        key_(random_id()),
        number_(++server.sessions_started) {}

  // True when `cookie` and `key` are this session's own.
  bool belongs_to(const std::string& cookie, const std::string& key) const {
    return !ended_ && same_secret(cookie, cookie_) && same_secret(key, key_);
  }
  const std::string& id() const { return id_; }
  unsigned long number() const { return number_; }
  const std::string& cookie() const override { return cookie_; }

  // Starts the program for `page`, which hears why when it cannot.
  void start(Page* page, const std::string& address) {
    page_ = page;
    dir_ = server_.runtime_dir + "/" + random_id();
    if (mkdir(dir_.c_str(), 0700) != 0) {
      const std::string why = std::strerror(errno);
      dir_.clear();
      return fail("the server cannot make a folder for its reports",
                  "cannot make its folder: " + why);
    }
    const std::string& folder = server_.opt.folder;
    const bool no_screen_file = screen_file_missing(folder);
    const std::string printer = server_.printer.empty() ? "pdf:" + dir_ + "/" : std::string();
    const std::string user = server_.site.cookies.user_of(cookie_);
    std::string error;
    const Child child =
        start_child(server_.opt.program, folder, printer, user, server_.opt.limits, &error);
    if (child.pid < 0) {
      const std::string& program = server_.opt.program;
      switch (child.failure) {
        case ChildFailure::program:
          if (child.error == ENOENT) return fail("the program " + program + " is missing", error);
          return fail("the program " + program + " is not executable", error);
        case ChildFailure::folder:
          return fail("the folder " + folder + " cannot be opened", error);
        default:
          return fail("the server is short of resources; try again in a moment", error);
      }
    }
    pid_ = child.pid;
    server_.children.add(pid_, [weak = weak_from_this()](int status) {
      if (const auto self = weak.lock()) self->exited(status);
    });
    link_.assign(net::local::stream_protocol(), child.fd);
    link_.non_blocking(true);
    if (no_screen_file) {
      // The program runs to say so on its screen too; the page adds what the officer can do.
      failure_ = "the screen file " + std::string(kScreenFileName) + " is missing from " + folder;
      log_event("session " + std::to_string(number_) + " could not start: " + failure_);
    } else {
      std::string who = user.empty() ? std::string() : " for " + log_quoted(user);
      log_event("session " + std::to_string(number_) + " started" + who + " from " + address +
                ", program " + std::to_string(pid_));
    }
    server_.programs[id_] = this;
    page->send(false, session_note(false));
    read_link();
    arm_idle();
    make_room();
  }

  // `page` takes the session over from its earlier page, if that one is still there.
  void attach(Page* page, const std::string& address) {
    if (page_ != nullptr && page_ != page) {
      Page* old = std::exchange(page_, nullptr);
      old->finish(end_note("moved", "This session was opened again in another window."));
    }
    server_.detached.remove(this);
    page_ = page;
    log_event("session " + std::to_string(number_) + " reattached from " + address);
    page->send(false, session_note(true));
    for (const Report& r : reports_) page->send(false, report_note(r, true));
    // The page starts from a blank screen, or one that missed updates: the program sends all.
    beast::error_code ec;
    net::write(link_,
               net::buffer(platform::kRepaintRequest.data(), platform::kRepaintRequest.size()), ec);
    arm_idle();
  }

  // The page kept the session's id and key: it can come back from now on.
  void kept(Page* page) {
    if (page == page_) kept_ = true;
  }

  // The page's socket went for `why`; `said_bye` when the page said it was going first.
  void lost(Page* page, const char* why, bool said_bye) {
    if (page != page_ || ended_) return;
    page_ = nullptr;
    // A page that never kept the key cannot come back.
    if (!kept_) return finish(why, "");
    server_.detached.push_back(this);
    if (said_bye) {
      const Clock::time_point back_by = Clock::now() + kReloadGrace;
      if (back_by < idle_until_) {
        timer_.expires_at(back_by);
        timer_reason_ = "closed";
        wait_timer();
      }
    }
  }

  // Passes the page's keys on; false when the program stopped reading them.
  void keys(Page* page, net::const_buffer keys) {
    // A program that has ended reads nothing more: its end is told once its status is in.
    if (page != page_ || ended_ || link_done_ || status_) return;
    beast::error_code ec;
    const std::size_t sent = link_.write_some(keys, ec);
    if (ec || sent != keys.size())
      return finish("stopped reading its keys", end_note("ended", "The session has ended."));
    server_.site.cookies.use(cookie_, Clock::now());
    arm_idle();
  }

  void end(const char* why, bool gracefully) override {
    finish(why, gracefully ? end_note(why, "The session has ended.") : "");
  }

 private:
  std::string session_note(bool again) const {
    return "{\"t\":\"session\",\"id\":\"" + id_ + "\",\"key\":\"" + key_ +
           "\",\"again\":" + (again ? "true" : "false") + "}";
  }
  static std::string report_note(const Report& r, bool listed_before) {
    return "{\"t\":\"pdf\",\"id\":\"" + r.id + "\",\"text\":\"" +
           json_text(link_text(download_name(r.name))) + "\"" +
           (listed_before ? ",\"old\":true" : "") + "}";
  }

  // The session could not start: `text` for the officer, `detail` for the log.
  void fail(const std::string& text, const std::string& detail) {
    failure_ = text;
    log_event("session " + std::to_string(number_) + " could not start: " + text +
              (detail.empty() ? "" : " (" + detail + ")"));
    finish("", "");
  }

  void arm_idle() {
    idle_until_ = Clock::now() + server_.opt.idle;
    timer_.expires_at(idle_until_);
    timer_reason_ = "idle";
    wait_timer();
  }

  void wait_timer() {
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->ended_) return;
      const std::string why = self->timer_reason_;
      self->finish(why, why == "idle"
                            ? end_note("idle", "The session ended after a time without use.")
                            : "");
    });
  }

  // Sessions whose page went make room for this one, oldest first.
  void make_room() {
    while (!server_.detached.empty() && server_.sessions.size() + server_.detached.size() >
                                            static_cast<std::size_t>(server_.site.max_sessions))
      server_.detached.front()->end("its place was needed", false);
  }

  void read_link() {
    net::async_read(
        link_, net::buffer(head_),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_link_head(ec); });
  }

  void on_link_head(beast::error_code ec) {
    if (ended_) return;
    const std::size_t size = head_[0] | head_[1] << 8;
    if (ec || size == 0 || size > platform::kLargestUpdate) return link_closed();
    update_.resize(size);
    net::async_read(link_, net::buffer(update_),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (self->ended_) return;
                      if (ec) return self->link_closed();
                      // Without a page the updates go: the page that comes back gets all.
                      if (self->page_ != nullptr) {
                        if (self->update_.size() == 1 && self->update_[0] == platform::kBellFrame)
                          self->page_->send(false, "{\"t\":\"bell\"}");
                        else
                          self->page_->send(true, self->update_);
                      }
                      self->look_for_reports();
                      self->read_link();
                    });
  }

  // The link closes as the program ends; the session ends with its wait status, which comes
  // with SIGCHLD, before or after.
  void link_closed() {
    if (ended_) return;
    link_done_ = true;
    if (status_) return program_ended();
    last_words_.expires_after(kLastWords);
    last_words_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->program_ended();  // a program that closed its link and goes on
    });
  }

  void exited(int status) {
    pid_ = -1;
    status_ = status;
    if (ended_) return;
    if (link_done_) return program_ended();
    // What it wrote last is still on the link: read it first, for a while.
    last_words_.expires_after(kLastWords);
    last_words_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->program_ended();
    });
  }

  void program_ended() {
    if (ended_) return;
    if (!failure_.empty()) return finish("", "");
    const std::string why = status_ ? exit_reason(*status_) : "ended";
    const bool crashed = status_ && WIFSIGNALED(*status_);
    finish(why, end_note(crashed ? "crashed" : "ended",
                         crashed ? "The program stopped unexpectedly; the session has ended."
                                 : "The session has ended."));
  }

  // Ends the session: its program, its PDFs and its page, which hears `note`. `why` goes to the
  // log; a session that could not start has said so there already.
  void finish(const std::string& why, std::string note) {
    if (ended_) return;
    const auto keep = shared_from_this();
    ended_ = true;
    server_.programs.erase(id_);
    server_.detached.remove(this);
    std::erase_if(server_.site.downloads,
                  [this](const auto& kv) { return kv.second.owner == this; });
    timer_.cancel();
    last_words_.cancel();
    beast::error_code ignored;
    link_.close(ignored);
    if (pid_ > 0 && server_.children.running(pid_)) {
      kill(pid_, SIGTERM);
      if (!dir_.empty()) server_.children.remove_when_gone(pid_, dir_);
    }
    std::error_code fs_ignored;
    if (!dir_.empty()) fs::remove_all(dir_, fs_ignored);
    if (failure_.empty()) {
      log_event("session " + std::to_string(number_) + " ended: " + why);
    } else {
      note = end_note("failed", "The session could not start: " + failure_ + ".");
    }
    if (Page* page = std::exchange(page_, nullptr)) page->finish(std::move(note));
  }

  // Reports the program finished since the last look, each announced under a new id; past
  // the most a session keeps, the oldest go.
  void look_for_reports() {
    std::error_code ec;
    std::vector<fs::directory_entry> found;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.' || name.size() < 5 ||
          name.compare(name.size() - 4, 4, ".pdf") != 0 || !entry.is_regular_file(ec))
        continue;
      if (known_.count(name) == 0) found.push_back(entry);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      std::error_code ignored;
      const auto ta = a.last_write_time(ignored), tb = b.last_write_time(ignored);
      return ta != tb ? ta < tb : a.path() < b.path();
    });
    for (const fs::directory_entry& entry : found) {
      const std::string name = entry.path().filename().string();
      known_.insert(name);
      Report r{random_id(), name, entry.path().string()};
      server_.site.downloads[r.id] = Download{cookie_, r.path, r.name, this};
      if (page_ != nullptr) page_->send(false, report_note(r, false));
      reports_.push_back(std::move(r));
      if (reports_.size() > kMostReports) drop_oldest_report();
    }
  }

  void drop_oldest_report() {
    const Report old = std::move(reports_.front());
    reports_.pop_front();
    server_.site.downloads.erase(old.id);
    known_.erase(old.name);
    std::error_code ignored;
    fs::remove(old.path, ignored);
    if (page_ != nullptr) page_->send(false, "{\"t\":\"gone\",\"id\":\"" + old.id + "\"}");
  }

  ServerState& server_;
  net::local::stream_protocol::socket link_;
  net::steady_timer timer_;  // the idle time, or a page's time to come back
  net::steady_timer last_words_;
  std::string cookie_;
  const std::string id_;
  const std::string key_;
  const unsigned long number_;
  Page* page_ = nullptr;
  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool link_done_ = false;
  bool kept_ = false;
  bool ended_ = false;
  std::string failure_;  // why it could not start, for the officer
  Clock::time_point idle_until_;
  std::string timer_reason_ = "idle";
  std::array<unsigned char, platform::kLinkHeaderBytes> head_{};
  std::string update_;
  std::deque<Report> reports_;
  std::set<std::string> known_;
};

// The session that "/ws?session=ID&key=KEY" asks for, when it is this login's own.
std::shared_ptr<Program> resumable(const Request& req, const std::string& cookie,
                                   ServerState& server, bool* asked) {
  const std::optional<Target> target = parse_target(sv(req.target()));
  *asked = target && target->query.count("session") != 0;
  if (!*asked) return nullptr;
  const auto it = server.programs.find(target->query.at("session"));
  if (it == server.programs.end()) return nullptr;
  Program* p = static_cast<Program*>(it->second);
  if (!p->belongs_to(cookie, target->query.at("key"))) return nullptr;
  return p->shared_from_this();
}

template <class Stream>
class WsPage final : public Session,
                     public Page,
                     public std::enable_shared_from_this<WsPage<Stream>> {
 public:
  WsPage(Stream&& stream, std::string address, std::string cookie, ServerState& server)
      : server_(server),
        ws_(std::move(stream)),
        address_(std::move(address)),
        cookie_(std::move(cookie)) {}

  ~WsPage() override {
    if (program_) program_->lost(this, "closed", said_bye_);
  }

  // `early` holds the bytes that came after the request in the same read: its first frames.
  void start(Request req, std::string early) {
    server_.sessions.insert(this);
    ++server_.per_address[address_];
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quorvant-web"); }));
    ws_.read_message_max(kLargestKeyMessage);
    ws_.auto_fragment(false);
    req_ = std::move(req);
    auto accepted = [self = this->shared_from_this()](beast::error_code ec) {
      self->on_accept(ec);
    };
    if (early.empty()) return ws_.async_accept(req_, std::move(accepted));
    // This Beast takes bytes already read only with the request itself, so it reads it again
    // from them; the frames behind it stay in the stream's buffer.
    std::ostringstream text;
    text << req_;
    early.insert(0, text.str());
    ws_.async_accept(net::buffer(early), std::move(accepted));
  }

  const std::string& cookie() const override { return cookie_; }

  // The server stops: the session goes with its page.
  void end(const char* why, bool gracefully) override {
    if (const std::shared_ptr<Program> p = program_) return p->end(why, gracefully);
    finish("");
  }

  void send(bool binary, std::string data) override { queue(binary, std::move(data)); }

  void finish(std::string note) override {
    program_.reset();
    if (!leave()) return;
    if (!note.empty() && accepted_) {
      queue(false, std::move(note));
      closing_ = true;
      if (!writing_) close_socket();
    } else {
      beast::get_lowest_layer(ws_).close();
    }
  }

 private:
  // Gives up the page's place among the sessions; false when it was given up already.
  bool leave() {
    if (left_) return false;
    left_ = true;
    server_.sessions.erase(this);
    if (--server_.per_address[address_] <= 0) server_.per_address.erase(address_);
    return true;
  }

  // The socket went, or is given up: the program lives on without a page.
  void lost(const char* why) {
    const std::shared_ptr<Program> p = std::move(program_);
    program_.reset();
    if (leave()) beast::get_lowest_layer(ws_).close();
    if (p) p->lost(this, why, said_bye_);
  }

  void on_accept(beast::error_code ec) {
    if (ec || left_) return finish("");
    accepted_ = true;
    bool asked = false;
    if (std::shared_ptr<Program> p = resumable(req_, cookie_, server_, &asked)) {
      program_ = p;
      p->attach(this, address_);
    } else {
      if (asked) log_event("a reattach from " + address_ + " named no live session of its login");
      program_ = std::make_shared<Program>(server_, cookie_);
      program_->start(this, address_);
    }
    req_ = {};
    if (program_) read_ws();
  }

  void read_ws() {
    ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_ws_read(ec);
    });
  }

  void on_ws_read(beast::error_code ec) {
    if (left_) return;
    if (ec) return lost("closed");
    const std::size_t size = in_.size();
    const std::string_view message(static_cast<const char*>(in_.data().data()), size);
    if (!ws_.got_binary() && (message == "kept" || message == "bye")) {
      // The page kept the session's key, or is going (a reload or its tab closing).
      if (message == "kept" && program_) program_->kept(this);
      if (message == "bye") said_bye_ = true;
      in_.consume(size);
      return read_ws();
    }
    if (!ws_.got_binary() || !platform::valid_key_message(message)) {
      // Not a message of this program: the socket goes, politely, and the session with it.
      ended_by_peer_ = true;
      ws_.async_close(websocket::close_code::policy_error,
                      [self = this->shared_from_this()](beast::error_code) {});
      if (const std::shared_ptr<Program> p = program_) return p->end("bad message", false);
      return finish("");
    }
    if (const std::shared_ptr<Program> p = program_) p->keys(this, in_.data());
    in_.consume(size);
    if (!left_) read_ws();
  }

  void queue(bool binary, std::string data) {
    if (beast::get_lowest_layer(ws_).socket().is_open() == false) return;
    queued_ += data.size();
    if (queued_ > kMostQueuedBytes) {
      // The browser stopped reading: drop it rather than hold its screens.
      if (!left_) return lost("slow");
      beast::get_lowest_layer(ws_).close();
      return;
    }
    out_.emplace_back(binary, std::move(data));
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    ws_.binary(out_.front().first);
    ws_.async_write(net::buffer(out_.front().second),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      self->on_write(ec);
                    });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      out_.clear();
      queued_ = 0;
      return lost("closed");
    }
    queued_ -= out_.front().second.size();
    out_.pop_front();
    if (!out_.empty()) return write_next();
    if (closing_) close_socket();
  }

  void close_socket() {
    if (ended_by_peer_) return;
    ended_by_peer_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this()](beast::error_code) {});
  }

  ServerState& server_;
  websocket::stream<Stream> ws_;
  std::string address_;
  std::string cookie_;
  Request req_;
  std::shared_ptr<Program> program_;
  beast::flat_buffer in_;
  std::deque<std::pair<bool, std::string>> out_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool accepted_ = false;
  bool left_ = false;
  bool closing_ = false;
  bool ended_by_peer_ = false;
  bool said_bye_ = false;
};

}  // namespace

void start_session(beast::tcp_stream&& stream, Request req, std::string early, std::string address,
                   std::string cookie, ServerState& server) {
  std::make_shared<WsPage<beast::tcp_stream>>(std::move(stream), std::move(address),
                                              std::move(cookie), server)
      ->start(std::move(req), std::move(early));
}

void start_session(beast::ssl_stream<beast::tcp_stream>&& stream, Request req, std::string early,
                   std::string address, std::string cookie, ServerState& server) {
  std::make_shared<WsPage<beast::ssl_stream<beast::tcp_stream>>>(
      std::move(stream), std::move(address), std::move(cookie), server)
      ->start(std::move(req), std::move(early));
}

}  // namespace qv::web
