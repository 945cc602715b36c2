// The web server's options: each read from a command line into its own field of the settings.
#include "web/options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qv::web {
namespace {

// A table option without a row here fails the test.
TEST(WebOptions, EachOptionReachesItsSetting) {
  using std::chrono::milliseconds;
  const struct {
    const char* option;
    std::vector<const char*> args;
    bool (*set)(const WebOptions&);
  } rows[] = {
      {"listen",
       {"--listen", "[::1]:9000"},
       [](const WebOptions& o) { return o.address == "::1" && o.port == 9000; }},
      {"listen",
       {"--listen=0.0.0.0:0"},
       [](const WebOptions& o) { return o.address == "0.0.0.0" && o.port == 0; }},
      {"dir", {"--dir", "d"}, [](const WebOptions& o) { return o.folder == "d"; }},
      {"tls-cert",
       {"--tls-cert", "c.pem"},
       [](const WebOptions& o) { return o.tls_cert == "c.pem"; }},
      {"tls-key", {"--tls-key", "k.pem"}, [](const WebOptions& o) { return o.tls_key == "k.pem"; }},
      {"insecure-http", {"--insecure-http"}, [](const WebOptions& o) { return o.insecure_http; }},
      {"max-sessions",
       {"--max-sessions", "5"},
       [](const WebOptions& o) { return o.max_sessions == 5; }},
      {"idle-minutes",
       {"--idle-minutes", "0.5"},
       [](const WebOptions& o) { return o.idle == milliseconds(30000); }},
      {"users", {"--users", "u.txt"}, [](const WebOptions& o) { return o.users_file == "u.txt"; }},
      {"add-user", {"--add-user", "bob"}, [](const WebOptions& o) { return o.add_user == "bob"; }},
      {"token-file",
       {"--token-file", "t"},
       [](const WebOptions& o) { return o.token_file == "t" && o.token_source.empty(); }},
      {"trust-proxy",
       {"--trust-proxy", "10.0.0.5"},
       [](const WebOptions& o) { return o.trust_proxy == "10.0.0.5"; }},
      {"trust-proxy",
       {"--trust-proxy", "::1"},
       [](const WebOptions& o) { return o.trust_proxy == "::1"; }},
  };
  std::set<std::string> covered;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0]);
    std::vector<const char*> argv{"quorvant-web"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    platform::CommandLine line;
    std::string error;
    ASSERT_TRUE(platform::parse_command_line(static_cast<int>(argv.size()), argv.data(),
                                             web_options(), line, error))
        << error;
    WebOptions options;
    ASSERT_TRUE(platform::store_options(web_options(), line, options, error)) << error;
    EXPECT_TRUE(row.set(options));
    EXPECT_FALSE(row.set(WebOptions()));
    covered.insert(row.option);
  }
  for (const platform::Option<WebOptions>& option : web_options())
    EXPECT_TRUE(covered.count(option.definition.name)) << option.definition.name << " has no row";
}

TEST(WebOptions, RefusedValuesNameTheOption) {
  const struct {
    const char* option;
    const char* value;
    const char* error;
  } cases[] = {
      {"--listen", "8080", "--listen needs ADDR:PORT"},
      {"--listen", ":8080", "--listen needs ADDR:PORT"},
      {"--listen", "host:65536", "--listen needs ADDR:PORT"},
      {"--listen", "127.0.0.1:+80", "--listen needs ADDR:PORT"},
      {"--listen", "127.0.0.1: 80", "--listen needs ADDR:PORT"},
      {"--listen", "127.0.0.1 :80", "--listen needs ADDR:PORT"},
      {"--listen", "127.0.0.1:8o", "--listen needs ADDR:PORT"},
      {"--max-sessions", "0", "--max-sessions needs a number from 1 to 10000"},
      {"--max-sessions", "10001", "--max-sessions needs a number from 1 to 10000"},
      {"--max-sessions", " 5", "--max-sessions needs a number from 1 to 10000"},
      {"--max-sessions", "+5", "--max-sessions needs a number from 1 to 10000"},
      {"--max-sessions", "5 ", "--max-sessions needs a number from 1 to 10000"},
      {"--idle-minutes", "0.001", "--idle-minutes needs a number from 0.01 to 1440"},
      {"--idle-minutes", "1e2", "--idle-minutes needs a number from 0.01 to 1440"},
      {"--idle-minutes", "1441", "--idle-minutes needs a number from 0.01 to 1440"},
      {"--trust-proxy", "proxy.example", "--trust-proxy needs the proxy's IP address"},
      {"--trust-proxy", "10.0.0.5/8", "--trust-proxy needs the proxy's IP address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const char* argv[] = {"quorvant-web", c.option, c.value};
    platform::CommandLine line;
    std::string error;
    ASSERT_TRUE(platform::parse_command_line(3, argv, web_options(), line, error)) << error;
    WebOptions options;
    EXPECT_FALSE(platform::store_options(web_options(), line, options, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace qv::web
