// The process-wide action registry.
#include "ui/action/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace varlo::ui {

// The handler slot of a handle, reached only with the registry's mutex held.
struct RegistryAccess {
  static ActionFn& fn(ActionHandle& handle) { return handle.fn_; }
};

namespace {

// `stored`: every registered handle with its path, looked up both ways.
// Guarded by `mu`; handles' handlers are read and re-pointed under it too.
struct Registry {
  std::mutex mu;
  std::map<const ActionHandle*, std::pair<ActionRef, std::string>> stored;  // handle -> (handle, path)
  std::map<std::string, ActionRef, std::less<>> byPath;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Adds a handle under a path; the caller holds `mu`.
std::string registerLocked(Registry& r, std::string_view path, const ActionRef& handle) {
  if (path.empty() || !handle || !RegistryAccess::fn(*handle)) AbortWith("Path and Method cannot be empty");
  if (handle->name().empty()) AbortWith("Method cannot be empty");
  if (r.stored.contains(handle.get())) AbortWith(fmt::format("Method already registered: {}", handle->name()));
  for (const auto& [key, entry] : r.stored) {
    if (entry.first->name() == handle->name()) AbortWith(fmt::format("Method already registered: {}", handle->name()));
  }
  if (r.byPath.contains(path)) AbortWith(fmt::format("Path already registered: {}", path));
  r.stored.emplace(handle.get(), std::pair(handle, std::string(path)));
  r.byPath.emplace(std::string(path), handle);
  return std::string(path);
}

}  // namespace

void AbortWith(std::string_view message) {
  fmt::print(stderr, "{}\n", message);
  std::fflush(stderr);
  std::abort();
}

ActionFn ActionHandle::Current() const {
  std::lock_guard lock(registry().mu);
  return fn_;
}

std::string ActionHandle::operator()(Context& ctx) const {
  const ActionFn fn = Current();
  return fn ? fn(ctx) : std::string();
}

std::string ActionPath(std::string_view qualifiedName) {
  std::string path;
  path.reserve(qualifiedName.size() + eventPath.size());
  for (char c : qualifiedName) {
    switch (c) {
      case '*':
      case '(':
      case ')':
      case '[':
      case ']':
        break;
      case '.':
      case '/':
      case ':':
      case '-':
        path += '-';
        break;
      default:
        path += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  // Every "/" has become "-", so the prefix is always added.
  return path.starts_with(eventPath) ? path : fmt::format("{}{}", eventPath, path);
}

ActionRef Callable(App* /*app*/, const Handler& handler) {
  if (!handler.fn) AbortWith("Path and Method cannot be empty");
  const std::string path = ActionPath(handler.name);
  Registry& r = registry();
  // The look-up and the registration of a new path are one step under `mu`,
  // so two pages rendering the same new button at once share one handle.
  std::lock_guard lock(r.mu);
  if (auto it = r.byPath.find(path); it != r.byPath.end()) {
    RegistryAccess::fn(*it->second) = handler.fn;
    return it->second;
  }
  auto handle = std::make_shared<ActionHandle>(handler.name, handler.fn);
  registerLocked(r, path, handle);
  return handle;
}

std::string Register(App* /*app*/, std::string_view /*method*/, std::string_view path, const ActionRef& handle) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return registerLocked(r, path, handle);
}

std::optional<std::string> RegisteredPath(const ActionRef& handle) {
  if (!handle) return std::nullopt;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.stored.find(handle.get());
  if (it == r.stored.end()) return std::nullopt;
  return it->second.second;
}

std::optional<ActionFn> FindAction(std::string_view path) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.byPath.find(path);
  if (it == r.byPath.end()) return std::nullopt;
  return RegistryAccess::fn(*it->second);
}

std::vector<std::string> ActionPaths() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::vector<std::string> paths;
  paths.reserve(r.byPath.size());
  for (const auto& entry : r.byPath) paths.push_back(entry.first);
  return paths;
}

}  // namespace varlo::ui
