// Proxies from the environment: requests to the local machine never go through one, whatever
// no_proxy says; other hosts still do, and the user's own exceptions still count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "api/http_client.h"
#include "kit/server.h"

namespace tarnel {
namespace {

using standin::Reply;
using standin::Request;

// Sets (or, with none, removes) environment variables and puts them back afterwards.
class ScopedEnvironment {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A forward proxy that answers every request itself and keeps what it was sent.
class HttpProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("GET", "/api/acars/v1/me", Reply::json(200, R"({"from":"server"})"));
    server.start();
    proxy.set_not_found([](const Request&) { return Reply::json(200, R"({"from":"proxy"})"); });
    proxy.start();
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
      env.set(name, proxy.base_url());
    env.set("no_proxy", std::nullopt);
    env.set("NO_PROXY", std::nullopt);
  }

  standin::Server server;
  standin::Server proxy;
  ScopedEnvironment env;
};

TEST_F(HttpProxyTest, TheLocalMachineIsNeverReachedThroughAProxy) {
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> no_proxy;  // lower case
    std::optional<std::string> no_proxy_upper;
    bool use_proxy;
    bool proxied;
    bool served = false;  // the stand-in server (on 127.0.0.1 only) answers it
  };
  const Case cases[] = {
      {"127.0.0.1", server.base_url() + "/api/acars/v1/me", {}, {}, true, false, true},
      {"localhost", "http://localhost:" + port + "/api/acars/v1/me", {}, {}, true, false, true},
      {"LOCALHOST", "http://LOCALHOST:" + port + "/api/acars/v1/me", {}, {}, true, false, true},
      {"[::1]", "http://[::1]:" + port + "/api/acars/v1/me", {}, {}, true, false},
      {"127.0.0.2", "http://127.0.0.2:" + port + "/api/acars/v1/me", {}, {}, true, false},
      {"127.0.0.1, the user's exceptions elsewhere", server.base_url() + "/api/acars/v1/me",
       "airline.invalid", {}, true, false, true},
      {"127.0.0.1, an empty no_proxy", server.base_url() + "/api/acars/v1/me", "", "x", true,
       false, true},
      {"another host", "http://airline.invalid/me", {}, {}, true, true},
      {"another host in no_proxy", "http://airline.invalid/me", " other.invalid,airline.invalid",
       {}, true, false},
      {"another host in NO_PROXY", "http://airline.invalid/me", {}, "airline.invalid", true, false},
      {"no_proxy *", "http://airline.invalid/me", " * ", {}, true, false},
      {"an empty no_proxy hides NO_PROXY", "http://airline.invalid/me", "", "airline.invalid", true,
       true},
      {"proxies off", "http://airline.invalid/me", {}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.set("no_proxy", c.no_proxy);
    env.set("NO_PROXY", c.no_proxy_upper);
    proxy.clear_requests();
    server.clear_requests();
    auto http = HttpClient::create(
        HttpSettings{.connect_timeout = std::chrono::seconds(5), .use_proxy = c.use_proxy});
    auto sent = http->send(HttpRequest{.method = "GET", .url = c.url});
    EXPECT_EQ(proxy.request_count(), c.proxied ? 1u : 0u);
    if (c.proxied) {
      ASSERT_TRUE(sent) << sent.error();
      EXPECT_EQ(sent->body, R"({"from":"proxy"})");
    } else if (c.served) {
      ASSERT_TRUE(sent) << sent.error();
      EXPECT_EQ(sent->body, R"({"from":"server"})");
      EXPECT_EQ(server.request_count(), 1u);
    }
  }
}

class OneToken final : public AccessTokenSource {
 public:
  AccessToken access_token() override { return std::string("secret-token"); }
  void drop_access_token() override {}
};

TEST_F(HttpProxyTest, ABearerTokenForALocalServerGoesStraightToIt) {
  auto tokens = std::make_shared<OneToken>();
  ApiClient client(server.base_url(), *HttpClient::create(), tokens);
  ApiResponse answer = client.send_request(ApiRequest{"GET", "/me", {}, std::nullopt});
  ASSERT_TRUE(answer.value) << answer.status;
  EXPECT_EQ(json::dump(*answer.value), R"({"from":"server"})");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer secret-token");
  EXPECT_EQ(proxy.request_count(), 0u);
}

}  // namespace
}  // namespace tarnel
