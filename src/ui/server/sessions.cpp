// Sessions: the cookie step of every request, the sweeper and the release
// functions kept per element id.
#include <condition_variable>
#include <thread>

#include "ui/element/random_string.hpp"
#include "ui/server/app.hpp"
#include "ui/server/detail/sweeper.hpp"

namespace varlo::ui {
namespace {

// The only name ever written back in Set-Cookie. kFallbackCookie is only read, so a client that
// arrives with just the fallback cookie is given kSessionCookie carrying the same id.
constexpr std::string_view kSessionCookie = "mavo__sid";
constexpr std::string_view kFallbackCookie = "session_id";

// Keeps only the bytes a cookie value may hold, so a client's value can be
// echoed safely.
std::string cookieSafe(std::string_view value) {
  std::string out;
  for (char ch : value) {
    // The cast to unsigned makes bytes 0x80 and above compare as large values, so the range test
    // drops them instead of treating them as negative.
    const auto c = static_cast<unsigned char>(ch);
    // Keeps '!' through '~' except the double quote, comma, semicolon and backslash; space,
    // control bytes and non-ASCII go, so "a b;c" becomes "abc".
    if (c >= 0x21 && c <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\') out += ch;
  }
  return out;
}

}  // namespace

// Runs once per request, through makeContext. It settles the id, sends it back as a cookie, then
// registers or refreshes the session under sessMu, and returns the id.
std::string App::sessionStep(const Request& request, Response& response) {
  std::string sid;
  // kSessionCookie wins when both are present. When neither is present, sid is cleared so that the
  // empty check below issues a new id.
  if (!request.Cookie(kSessionCookie, sid) && !request.Cookie(kFallbackCookie, sid)) sid.clear();
  // A value that filters down to nothing, such as ";;;", also gets a fresh id.
  sid = cookieSafe(sid);
  if (sid.empty()) sid = RandomString(30);

  std::string cookie = std::string(kSessionCookie) + "=" + sid + "; Path=/; HttpOnly";
  if (isSecure(request)) cookie += "; Secure";
  cookie += "; SameSite=Lax";
  response.AddHeader("Set-Cookie", std::move(cookie));

  const SteadyTime stamp = now();
  std::lock_guard lock(sessMu);
  // try_emplace adds an empty session for an unseen id, including one the client chose, and leaves
  // an existing session and its targets untouched.
  auto [it, added] = sessions.try_emplace(sid);
  it->second.lastSeen = stamp;
  return sid;
}

// Never creates a session: an unknown or already swept id is ignored.
void App::touchSession(const std::string& sid) {
  if (sid.empty()) return;
  const SteadyTime stamp = now();
  std::lock_guard lock(sessMu);
  if (auto it = sessions.find(sid); it != sessions.end()) it->second.lastSeen = stamp;
}

bool App::hasSession(const std::string& sid) const {
  std::lock_guard lock(sessMu);
  return sessions.contains(sid);
}

std::size_t App::sessionCount() const {
  std::lock_guard lock(sessMu);
  return sessions.size();
}

void App::sweepSessions() {
  const SteadyTime stamp = now();
  std::lock_guard lock(sessMu);
  // Erasing destroys each session's stored release functions without calling them.
  std::erase_if(sessions, [&](const auto& entry) { return stamp - entry.second.lastSeen > options_.sessionIdle; });
}

// Removes the release function while taking it, so a second take of the same id returns an empty
// function, as does an unknown session or id; callers must test the result before calling it.
std::function<void()> App::takeTarget(const std::string& sid, const std::string& id) {
  std::lock_guard lock(sessMu);
  auto session = sessions.find(sid);
  if (session == sessions.end()) return {};
  auto target = session->second.targets.find(id);
  if (target == session->second.targets.end()) return {};
  std::function<void()> release = std::move(target->second);
  session->second.targets.erase(target);
  return release;
}

// Dropped when the session is unknown; an existing entry for id is replaced, and its old function
// is destroyed uncalled.
void App::addTarget(const std::string& sid, const std::string& id, std::function<void()> release) {
  std::lock_guard lock(sessMu);
  if (auto session = sessions.find(sid); session != sessions.end()) {
    session->second.targets[id] = std::move(release);
  }
}

void App::StartSweeper() {
  std::lock_guard lock(serverMu_);
  // Guarded by serverMu_, so repeated or concurrent calls start only one Sweeper.
  if (sweeper_) return;
  sweeper_ = std::make_unique<Sweeper>(options_.sweepInterval, [this] { sweepSessions(); });
}

// Building a context has side effects: a Set-Cookie header is added and the session is created or
// refreshed. The stored pointers do not own app, request or response.
Context makeContext(App& app, Request& request, Response& response) {
  Context ctx;
  ctx.SessionID = app.sessionStep(request, response);
  ctx.app = &app;
  ctx.request = &request;
  ctx.response = &response;
  return ctx;
}

}  // namespace varlo::ui
