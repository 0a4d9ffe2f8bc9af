// The compiled-in configuration, the asset lookup and the bridge's checks.
#include <gtest/gtest.h>

#include <set>

#include "commands.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/bridge_message.h"

namespace tarnel {
// Declared here because the test has no header for them. A span does not own its data, so the
// assets must outlive any lookup built on them.
std::span<const EmbeddedAsset> test_page_assets();
std::span<const EmbeddedAsset> program_assets();
}  // namespace tarnel

using namespace tarnel;

TEST(AppContext, IdentityAndWindowAreTheProgramsOwn) {
  AppContext c = build_app_context();
  EXPECT_EQ(c.product_name, "Tarnel DIDAD");
  EXPECT_EQ(c.version, "0.3.13");
  EXPECT_EQ(c.identifier, "ver.odezeruzirarod.udiva");
  EXPECT_EQ(c.deep_link_scheme, "tarnel-acars");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Tarnel DIDAD");
  EXPECT_EQ(c.window.width, 1100);
  EXPECT_EQ(c.window.height, 720);
  EXPECT_EQ(c.window.min_width, 900);
  EXPECT_EQ(c.window.min_height, 600);
  EXPECT_TRUE(c.window.centred);
  EXPECT_FALSE(c.window.visible);
  EXPECT_FALSE(c.window.file_drops);
  EXPECT_EQ(c.page_url, "tarnel-app://app/index.html");
  EXPECT_EQ(c.page_origin, url_origin(c.page_url));
}

// Ties the page's allow list to the command table in both directions: a command added to just one
// of them fails here.
TEST(AppContext, PageMayCallExactlyTheCommandsOfTheCommandSurface) {
  AppContext c = build_app_context();
  std::set<std::string> table;
  for (const auto& info : command_table()) table.insert(std::string(info.name));
  std::set<std::string> allowed(c.page_commands.begin(), c.page_commands.end());
  // A set drops duplicates, so a name listed twice in place of another makes the count fall short
  // of kPageCommandCount.
  EXPECT_EQ(allowed.size(), kPageCommandCount);
  EXPECT_EQ(allowed, table);
  // Names must match exactly: a capital letter, a trailing blank or an empty name is enough to be
  // refused.
  for (const char* refused : {"plugin:event|emit", "plugin:window|close", "plugin:opener|open_url",
                              "Bootstrap", "bootstrap ", "", "quit"})
    EXPECT_FALSE(page_command_allowed(c, refused)) << refused;
}

TEST(AppContext, PackagedPolicyHasTheElevenDirectivesAndNoSimulatorOrIpcSource) {
  const std::string csp = packaged_content_security_policy();
  EXPECT_EQ(csp.rfind("base-uri 'none'; connect-src 'self' https://", 0), 0u) << csp;
  // The directives stand in alphabetical order, and these two pieces are split where the media
  // host goes.
  for (const char* part : {"; default-src 'self'; font-src 'self'; form-action 'none'; "
                           "frame-ancestors 'none'; img-src 'self' data:; media-src https://",
                           "; object-src 'none'; script-src 'self'; style-src 'self'"})
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  // Eleven directives joined by semicolons need ten of them, so a trailing semicolon or an extra
  // directive fails.
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 10);
  for (const char* absent : {"ipc:", "ipc.localhost", "8086", "'unsafe-inline'", "1420"})
    EXPECT_EQ(csp.find(absent), std::string::npos) << absent;
}

// The development policy allows the local server for connections and scripts, and inline styles,
// which the packaged policy must not have.
TEST(AppContext, DevelopmentPolicyAddsOnlyTheDevelopmentServer) {
  const std::string dev = development_content_security_policy();
  EXPECT_NE(dev.find("ws://localhost:1420 http://localhost:1420; default-src"), std::string::npos);
  EXPECT_NE(dev.find("script-src 'self' http://localhost:1420; style-src 'self' 'unsafe-inline'"),
            std::string::npos);
  // The context this build makes has to carry the packaged policy, not the development one.
  EXPECT_EQ(build_app_context().content_security_policy, packaged_content_security_policy());
}

TEST(UrlOrigin, KeepsSchemeHostAndPortOnly) {
  // Scheme and host come out in lower case, and path, query and fragment are cut off. "app.evil"
  // stays a different origin from "app", so origins must be compared whole, not by prefix. An
  // address with a user part or without "//" gives an empty origin, which can never equal the
  // page's.
  const std::pair<const char*, const char*> cases[] = {
      {"tarnel-app://app/index.html", "tarnel-app://app"},
      {"TARNEL-APP://APP/x?y#z", "tarnel-app://app"},
      {"tarnel-app://app", "tarnel-app://app"},
      {"http://localhost:1420/", "http://localhost:1420"},
      {"tarnel-app://app.evil/", "tarnel-app://app.evil"},
      {"tarnel-app://app@evil/", ""},
      {"about:blank", ""},
      {"data:text/html,x", ""},
      {"", ""},
      {"/index.html", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

TEST(Assets, LookupIsAnExactPathMatch) {
  AssetLookup lookup = make_asset_lookup(test_page_assets());
  auto page = lookup("/index.html");
  // Must stop the test here, since the lines below dereference the result.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
  // The text is built from pointer and size because the asset is a run of bytes with its own
  // length, not a C string.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size())
                .find("Shell test page"),
            std::string::npos);
  EXPECT_EQ(lookup("/test.js")->mime_type, "text/javascript; charset=utf-8");
  // Nothing is normalised: "/" does not fall back to the index page, the leading slash is
  // required, and case, doubled slashes and ".." are taken literally.
  for (const char* missing : {"index.html", "/index.html/", "/INDEX.HTML", "/", "", "/nope",
                              "/../index.html", "//index.html"})
    EXPECT_FALSE(lookup(missing)) << missing;
}

// The packaged policy has script-src 'self' without 'unsafe-inline', so the web view would refuse
// to run inline scripts and onclick attributes. The search is for a script tag without attributes;
// one with a src passes.
TEST(Assets, ProgramPageLoadsTheBridgeAndHasNoInlineScript) {
  auto page = make_asset_lookup(program_assets())("/index.html");
  ASSERT_TRUE(page);
  std::string html(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
  EXPECT_NE(html.find("lang=\"en\""), std::string::npos);
  EXPECT_NE(html.find("<title>Tarnel DIDAD</title>"), std::string::npos);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("onclick"), std::string::npos);
}

TEST(BridgeMessage, ReadsOrRefusesEachMessage) {
  AppContext c = build_app_context();
  const std::string app = "tarnel-app://app/index.html";
  struct Case {
    // The uri is the address the message came from. name_or_error holds the command name for an
    // accepted message and the full refusal text otherwise.
    std::string uri, message;
    bool accepted;
    std::string name_or_error, args;
  };
  // Missing and null args both become "{}", while other JSON, an array included, is passed on as
  // text. A command that is not a string, a message that is not an object and an empty message
  // share one refusal. Another host under the same scheme counts as a foreign page, just as an
  // empty address does.
  const Case cases[] = {
      {app, R"({"cmd":"bootstrap"})", true, "bootstrap", "{}"},
      {app, R"({"cmd":"bootstrap","args":null})", true, "bootstrap", "{}"},
      {app, R"({"cmd":"open_link","args":{"url":"/x"}})", true, "open_link", R"({"url":"/x"})"},
      {app, R"({"cmd":"get_fleet","args":[1]})", true, "get_fleet", "[1]"},
      {app, R"({"cmd":"plugin:event|emit","args":{}})", false,
       R"(Command "plugin:event|emit" is not allowed.)", ""},
      {app, R"({"cmd":"nope"})", false, R"(Command "nope" is not allowed.)", ""},
      {app, R"({"cmd":5})", false, "A command message must be an object with a command name.", ""},
      {app, R"("bootstrap")", false, "A command message must be an object with a command name.",
       ""},
      {app, "", false, "A command message must be an object with a command name.", ""},
      {"https://evil.example/", R"({"cmd":"bootstrap"})", false,
       "Commands are only accepted from the app's own page.", ""},
      {"", R"({"cmd":"bootstrap"})", false, "Commands are only accepted from the app's own page.",
       ""},
      {"tarnel-app://other/index.html", R"({"cmd":"quit_app"})", false,
       "Commands are only accepted from the app's own page.", ""},
  };
  for (const auto& t : cases) {
    auto read = read_bridge_message(c, t.uri, t.message);
    if (t.accepted) {
      // get_if gives null when the variant holds the other kind, so it is asserted before use.
      // That ends the whole test at the first case of the wrong kind, while wrong text lets the
      // remaining cases run.
      auto* call = std::get_if<BridgeCall>(&read);
      ASSERT_TRUE(call) << t.message;
      EXPECT_EQ(call->name, t.name_or_error);
      EXPECT_EQ(call->args_json, t.args);
    } else {
      auto* refusal = std::get_if<BridgeRefusal>(&read);
      ASSERT_TRUE(refusal) << t.message;
      EXPECT_EQ(refusal->message, t.name_or_error) << t.uri << " " << t.message;
    }
  }
}
