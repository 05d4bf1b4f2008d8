// The HTTP front: documents, page fetches, action calls, statuses, headers,
// sessions and faults, over real sockets.
#include <nlohmann/json.hpp>

#include <regex>
#include <stdexcept>

#include "fixture.hpp"
#include "test_client.hpp"
#include "ui/action/reflect.hpp"
#include "ui/action/registry.hpp"

namespace varlo::ui::test {
namespace {

// Builds the page from the id path parameter and the first "tab" query value. A missing or empty
// tab leaves the text blank: "/items/42?tab=2" gives "<p>42 2</p>", while "/items/7" gives "<p>7
// </p>".
std::string itemPage(Context& ctx) {
  std::string tab;
  if (auto it = ctx.queryParams.find("tab"); it != ctx.queryParams.end() && !it->second.empty()) tab = it->second[0];
  return "<p>" + ctx.pathParams["id"] + " " + tab + "</p>";
}

// Registers a plain page, a pattern page, a page that throws, and an asset handler for the
// "/__assets/" prefix that echoes the request path.
class HttpFrontTest : public ServerTest {
 protected:
  void SetUp() override {
    Start(BaseOptions(), [](App& app) {
      app.Page("/", "Home", [](Context&) { return std::string("<p>home</p>"); });
      app.Page("/items/{id}", "Item", itemPage);
      app.Page("/boom", "Boom", [](Context&) -> std::string { throw std::runtime_error("page fault"); });
      app.assetHandlers["/__assets/"] = [](Request& req, Response& res) {
        res.SetHeader("Content-Type", "text/css");
        res.Write("asset " + req.path);
      };
    });
  }
};

// A GET returns the whole document. The icon style ends the head, and the body and the content div
// both carry ContentID().ID, which is 16 characters. The route manifest closes the body, and only
// pattern routes are written as objects with "pattern": true.
TEST_F(HttpFrontTest, DocumentOfThePage) {
  HttpReply reply = Fetch(port_, "GET", "/");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
  const std::string& doc = reply.body;
  EXPECT_TRUE(doc.starts_with(R"(<!DOCTYPE html><html lang="en" class="bg-gray-200"><head><title>Home</title> <meta charset="UTF-8">)"))
      << doc.substr(0, 200);
  EXPECT_NE(doc.find(MaterialIconsStyle() + "</head>"), std::string::npos);
  EXPECT_NE(doc.find("<body id=\"" + ContentID().ID + "\" class=\"relative\"><div id=\"" + ContentID().ID +
                     "\"><p>home</p></div>"),
            std::string::npos);
  const std::string manifest =
      R"(<script>window.__routes = {"/":"/","/boom":"/boom","/items/{id}":{"path":"/items/{id}","pattern":true}};</script>)";
  EXPECT_TRUE(doc.ends_with(manifest + "</body></html>")) << doc.substr(doc.size() > 300 ? doc.size() - 300 : 0);
  EXPECT_EQ(ContentID().ID.size(), 16u);
}

// With a layout set, a GET renders the layout in place of the page, so the manifest follows the
// layout's markup directly.
TEST_F(HttpFrontTest, LayoutReplacesThePageOnGet) {
  app_->layout = [](Context&) { return std::string("<main id=\"__content__\"></main>"); };
  HttpReply reply = Fetch(port_, "GET", "/");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("class=\"relative\"><main id=\"__content__\"></main><script>window.__routes"),
            std::string::npos);
  EXPECT_EQ(reply.body.find("<p>home</p>"), std::string::npos);
}

// A POST to "/" with {"path":...} is a page fetch. Its answer is the page's element tree under
// "el" plus a title op. The pattern matches exactly one segment, so "/items/42/x" and "/items"
// both get 404 "Page not found".
TEST_F(HttpFrontTest, PageFetchWithPatternAndQuery) {
  HttpReply reply = Fetch(port_, "POST", "/", {{"Content-Type", "application/json"}}, R"({"path":"/items/42?tab=2"})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.body, R"({"el":{"t":"p","c":["42 2"]},"ops":[{"op":"title","title":"Item"}]})");

  for (const char* path : {"/items/42/x", "/items"}) {
    HttpReply none = Fetch(port_, "POST", "/", {}, std::string(R"({"path":")") + path + "\"}");
    EXPECT_EQ(none.status, 404) << path;
    EXPECT_EQ(none.body, "Page not found\n") << path;
  }
}

// A body that is not JSON falls back to the request URL's own path. The "path" query parameter is
// URL-decoded, so %2F becomes "/".
TEST_F(HttpFrontTest, PageFetchPathFromQueryThenUrl) {
  HttpReply fromUrl = Fetch(port_, "POST", "/items/7", {}, "not json");
  EXPECT_EQ(fromUrl.body, R"({"el":{"t":"p","c":["7 "]},"ops":[{"op":"title","title":"Item"}]})");
  HttpReply fromQuery = Fetch(port_, "POST", "/elsewhere?path=%2Fitems%2F9", {}, "");
  EXPECT_EQ(fromQuery.body, R"({"el":{"t":"p","c":["9 "]},"ops":[{"op":"title","title":"Item"}]})");
}

struct StatusCase {
  const char* name;
  const char* method;
  const char* target;
  Headers headers;
  int status;
  // nullptr skips the body check for that case.
  const char* body;  // nullptr: not checked (HEAD has none)
};

// Only GET and POST are routed, but HEAD gets 404 rather than 405. An unknown path answers "Not
// found" on GET and "Page not found" on POST. An upgrade request on "/" gets 404 with its own
// text. Every non-200 answer here is plain text.
TEST_F(HttpFrontTest, StatusTable) {
  const std::vector<StatusCase> cases = {
      {"put", "PUT", "/", {}, 405, "Method not allowed\n"},
      {"delete", "DELETE", "/", {}, 405, "Method not allowed\n"},
      {"options", "OPTIONS", "/", {}, 405, "Method not allowed\n"},
      {"head", "HEAD", "/", {}, 404, nullptr},
      {"get unknown", "GET", "/nowhere", {}, 404, "Not found\n"},
      {"post unknown", "POST", "/nowhere", {}, 404, "Page not found\n"},
      {"upgrade elsewhere", "GET", "/", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}}, 404, "404 page not found\n"},
      {"asset mount", "GET", "/__assets/site.css", {}, 200, "asset /__assets/site.css"},
  };
  for (const StatusCase& c : cases) {
    HttpReply reply = Fetch(port_, c.method, c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body) << c.name;
    }
    if (c.status != 200) {
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << c.name;
    }
  }
}

// These headers appear even on a 404. HSTS is absent for a plain request, but a forwarded proto
// list of " HTTPS , http" counts as HTTPS: it adds HSTS and marks the session cookie Secure.
TEST_F(HttpFrontTest, SecurityHeaders) {
  HttpReply plain = Fetch(port_, "GET", "/nowhere");
  EXPECT_EQ(plain.header("x-frame-options"), "DENY");
  EXPECT_EQ(plain.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(plain.header("x-xss-protection"), "1; mode=block");
  EXPECT_EQ(plain.header("referrer-policy"), "strict-origin-when-cross-origin");
  EXPECT_EQ(plain.header("permissions-policy"), "camera=(), microphone=(), geolocation=(), payment=()");
  EXPECT_EQ(plain.header("strict-transport-security"), "");

  HttpReply proxied = Fetch(port_, "GET", "/", {{"X-Forwarded-Proto", " HTTPS , http"}});
  EXPECT_EQ(proxied.header("strict-transport-security"), "max-age=31536000; includeSubDomains; preload");
  EXPECT_NE(proxied.header("set-cookie").find("; Secure"), std::string::npos);
}

// A new session id is 30 alphanumeric characters and is registered with the app. An incoming
// session_id cookie is adopted and re-set as mavo__sid, and mavo__sid wins when both are sent.
TEST_F(HttpFrontTest, SessionCookies) {
  HttpReply fresh = Fetch(port_, "GET", "/");
  const std::regex made(R"(mavo__sid=([A-Za-z0-9]{30}); Path=/; HttpOnly; SameSite=Lax)");
  std::smatch match;
  const std::string cookie = fresh.header("set-cookie");
  ASSERT_TRUE(std::regex_match(cookie, match, made)) << cookie;
  EXPECT_TRUE(app_->hasSession(match[1].str()));

  HttpReply fallback = Fetch(port_, "GET", "/", {{"Cookie", "session_id=abc"}});
  EXPECT_EQ(fallback.header("set-cookie"), "mavo__sid=abc; Path=/; HttpOnly; SameSite=Lax");
  HttpReply both = Fetch(port_, "GET", "/", {{"Cookie", "session_id=abc; mavo__sid=def"}});
  EXPECT_EQ(both.header("set-cookie"), "mavo__sid=def; Path=/; HttpOnly; SameSite=Lax");
}

// Both requests run against the fixture's test clock, and sweepSessions is called directly. "old"
// was last seen at 0 s and "young" at 2 s, and the sweep runs at 61 s. The idle limit therefore
// lies above 59 s and at or below 61 s.
TEST_F(HttpFrontTest, SweeperDropsIdleSessions) {
  Fetch(port_, "GET", "/", {{"Cookie", "mavo__sid=old"}});
  clock_.Advance(std::chrono::seconds(2));
  Fetch(port_, "GET", "/", {{"Cookie", "mavo__sid=young"}});
  clock_.Advance(std::chrono::seconds(59));  // old: 61 s idle, young: 59 s
  app_->sweepSessions();
  EXPECT_FALSE(app_->hasSession("old"));
  EXPECT_TRUE(app_->hasSession("young"));
}

// A throwing page gives 500 with the development error page on GET. On a page fetch it gives JSON
// holding only "el", with no title op. The final GET shows the server still serves afterwards.
TEST_F(HttpFrontTest, HandlerFaultGivesErrorPageAndServingGoesOn) {
  HttpReply page = Fetch(port_, "GET", "/boom");
  EXPECT_EQ(page.status, 500);
  EXPECT_EQ(page.body, devErrorPage());
  EXPECT_NE(page.body.find("Something went wrong…"), std::string::npos);

  HttpReply fetch = Fetch(port_, "POST", "/", {}, R"({"path":"/boom"})");
  EXPECT_EQ(fetch.status, 500);
  EXPECT_EQ(fetch.header("content-type"), "application/json; charset=utf-8");
  const auto json = nlohmann::json::parse(fetch.body);
  EXPECT_EQ(json.size(), 1u);
  // The content area gets the error message itself, not the first element
  // of the error document (its charset declaration).
  EXPECT_EQ(json["el"]["t"], "div") << fetch.body.substr(0, 100);
  EXPECT_NE(fetch.body.find("Something went wrong…"), std::string::npos);

  EXPECT_EQ(Fetch(port_, "GET", "/").status, 200);
}

TEST_F(HttpFrontTest, ActionCallOverHttp) {
  // Body binds the JSON items into Party by field name; its result is discarded, so a failed bind
  // would render an empty id.
  Callable(app_.get(), Handler{"ui_server_test.HttpBind", [](Context& ctx) {
                                 Party party;
                                 (void)ctx.Body(party);
                                 return "<b>" + party.PartyID + "</b>";
                               }});
  Callable(app_.get(), Handler{"ui_server_test.HttpThrow",
                               [](Context&) -> std::string { throw std::runtime_error("action fault"); }});
  // The body is a list of name, value and type items, the form that action calls post.
  HttpReply bound = Fetch(port_, "POST", ActionPath("ui_server_test.HttpBind"), {{"Content-Type", "application/json"}},
                          R"([{"name":"PartyID","value":"a1","type":"string"}])");
  EXPECT_EQ(bound.status, 200);
  EXPECT_EQ(bound.body, "<b>a1</b>");

  // An action that throws gives the same 500 development error page as a throwing page on GET.
  HttpReply fault = Fetch(port_, "POST", ActionPath("ui_server_test.HttpThrow"));
  EXPECT_EQ(fault.status, 500);
  EXPECT_EQ(fault.body, devErrorPage());
}

}  // namespace
}  // namespace varlo::ui::test
