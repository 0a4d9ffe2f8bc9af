#include "services/base_url.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

TEST(BaseUrl, OverrideRule) {
  const std::string def = kDefaultBaseUrl;
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, def},
      {"", def},
      {"not a url", def},
      {"https://staging.example", "https://staging.example"},
      {"https://staging.example/base//", "https://staging.example/base"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"HTTP://LocalHost:8080/", "HTTP://LocalHost:8080"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://example.org", def},
      {"ftp://localhost", def},
      {"https://", def},
      // The API paths are appended to the base URL: a query, a fragment or
      // user information would swallow them or leak into every address.
      {"https://a.example/?x=1", def},
      {"https://a.example/#f", def},
      {"https://user:pw@a.example", def},
  };
  for (const auto& [override_text, base] : cases)
    EXPECT_EQ(choose_base_url(override_text), base) << override_text.value_or("(none)");
}

}  // namespace
}  // namespace tarnel
