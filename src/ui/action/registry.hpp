#pragma once
// The process-wide action registry: every action a page can call, under a
// path made from the handler's qualified name. The registry only grows; a
// handler supplied again for a known path re-points that path's handle, so
// every later call of the path, from any session, runs the newest handler.
//
// All reads and changes of the registry, and of the handler a handle points
// at, happen under one mutex, held only while the map is searched or changed,
// never while an action runs.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::ui {

class App;
struct Context;

// An action: takes the request context, returns the HTML inserted at the
// call's target (may be empty).
using ActionFn = std::function<std::string(Context&)>;

// A handler and its explicit qualified name, unique and stable within one
// build (for example "console/agent.InstanceEnable").
struct Handler {
  std::string name;
  ActionFn fn;
};

// The prefix of every action path.
inline constexpr std::string_view eventPath = "/";

// A stable shared object through which the current handler of one action
// path is called. Its handler is read and re-pointed only under the
// registry's mutex.
class ActionHandle {
 public:
  ActionHandle(std::string name, ActionFn fn) : name_(std::move(name)), fn_(std::move(fn)) {}

  const std::string& name() const { return name_; }
  // The handler this handle points at now (a copy taken under the mutex).
  ActionFn Current() const;
  // Runs the current handler; an empty handler gives an empty text.
  std::string operator()(Context& ctx) const;

 private:
  friend struct RegistryAccess;  // the registry re-points handles under its mutex
  std::string name_;
  ActionFn fn_;  // guarded by the registry mutex
};

using ActionRef = std::shared_ptr<ActionHandle>;

// The action path of a qualified name: lower-cased; "*", "(", ")", "[" and
// "]" deleted; ".", "/", ":" and "-" replaced by "-"; prefixed with "/"
// unless it starts with it. "console/agent.List" -> "/console-agent-list".
std::string ActionPath(std::string_view qualifiedName);

// The handle of a handler, registering its path on first use and re-pointing
// the existing handle of the path afterwards. `app` is not used: the registry
// is one for the whole process.
ActionRef Callable(App* app, const Handler& handler);

// Adds a handle under a path and returns the path. `method` is accepted and
// not stored. Aborts (message on standard error, then std::abort) with
// "Path and Method cannot be empty", "Method cannot be empty",
// "Method already registered: <name>" or "Path already registered: <path>".
std::string Register(App* app, std::string_view method, std::string_view path, const ActionRef& handle);

// The path a handle is registered under, if it is registered.
std::optional<std::string> RegisteredPath(const ActionRef& handle);

// The current handler of an action path (copied under the mutex), or nullopt
// when no action has that path. Used by the HTTP front and the live channel.
std::optional<ActionFn> FindAction(std::string_view path);

// Every registered action path, in ascending order.
std::vector<std::string> ActionPaths();

// Prints the message and a line feed to standard error and aborts the
// process: registration and rendering faults are programming errors.
[[noreturn]] void AbortWith(std::string_view message);

}  // namespace varlo::ui
