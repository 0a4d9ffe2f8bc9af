// The HTTP library, and the TLS library under it, are loaded by the first request, not by
// the program's start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "api/curl_library.h"
#include "api/http_client.h"
#include "mapped_library.h"

namespace tarnel {
namespace {

using test::library_is_mapped;

TEST(HttpLibraryTest, ALibraryThatCannotBeLoadedIsNone) {
  EXPECT_EQ(curl::load("libtarnel-no-such-library.so.0"), nullptr);
  // A library that loads but is not libcurl lacks the entry points.
  EXPECT_EQ(curl::load("libm.so.6"), nullptr);
}

TEST(HttpLibraryDeathTest, MakingAClientLoadsNothingTheFirstRequestLoadsLibcurlAndOpenSsl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process of its own, so no earlier test has loaded it.
  EXPECT_EXIT(
      {
        if (library_is_mapped("libcurl") || library_is_mapped("libcrypto")) std::exit(2);
        auto http = HttpClient::create();
        if (!http || library_is_mapped("libcurl") || library_is_mapped("libcrypto")) std::exit(3);
        // Nothing listens on the discard port here: no answer, but a request was made.
        auto sent = http->send(HttpRequest{.method = "GET", .url = "http://127.0.0.1:9/"});
        if (sent || sent.error() == "the HTTP library could not be loaded") std::exit(4);
        std::exit(library_is_mapped("libcurl") && library_is_mapped("libcrypto") ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnel
