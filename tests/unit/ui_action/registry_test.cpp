// The action registry: paths, re-pointing, look-ups and the aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_records.hpp"
#include "ui/action/context.hpp"
#include "ui/action/registry.hpp"

namespace varlo::ui::testing {
namespace {

// The death-test pattern matching a line that is `text` literally.
std::string literally(std::string_view text) {
  // The pattern starts with "^" and puts a backslash before each regex metacharacter in the set,
  // so a message such as "Did you set the App field in Context?" matches its "?" and "." literally
  // instead of as operators.
  std::string out = "^";
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  // Ending the pattern with a newline means the text must be followed by a line break, so a longer
  // message that only begins with `text` does not match.
  out += '\n';
  return out;
}

// Traced through the cases: the result always starts with "/", ASCII letters are lowered, "/", "."
// and ":" become "-", "(", "*", ")", "[" and "]" are dropped (".(*View)." gives "-view-"), a
// leading "/" becomes "-", an empty name gives just "/", and non-ASCII letters such as "Ü" stay as
// they are.
TEST(ActionPath, Rule) {
  struct Case {
    std::string name, path;
  };
  const Case cases[] = {
      {"console/agent.InstanceEnable", "/console-agent-instanceenable"},
      {"console/agent.List", "/console-agent-list"},
      {"console/agent.(*View).Save-fm", "/console-agent-view-save-fm"},
      {"pkg:Type[int].Run", "/pkg-typeint-run"},
      {"/already/Rooted", "/-already-rooted"},
      {"", "/"},
      {"Ünïcode.X", "/Ünïcode-x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ActionPath(c.name), c.path) << c.name;
}

// A second registration under the same name keeps one entry and one handle but swaps the function
// inside it, as the checks below trace.
TEST(Registry, SameNameRepointsOneEntry) {
  Context ctx;
  ctx.app = FakeApp();
  const std::string path = "/tests-registry-repoint";
  // Callable derives the path from the name by the ActionPath rule, so "tests/registry.Repoint"
  // lands at "/tests-registry-repoint".
  const ActionRef first = Callable(ctx.app, Handler{"tests/registry.Repoint", [](Context&) { return "first"; }});
  EXPECT_EQ(RegisteredPath(first), path);
  auto found = FindAction(path);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)(ctx), "first");

  const ActionRef second = Callable(ctx.app, Handler{"tests/registry.Repoint", [](Context&) { return "second"; }});
  EXPECT_EQ(second, first);  // the same handle
  // The path must be listed exactly once, not once for each registration.
  const auto paths = ActionPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), path), 1);
  EXPECT_EQ((*FindAction(path))(ctx), "second");
  EXPECT_EQ((*first)(ctx), "second");  // every holder of the handle runs the newest handler
  EXPECT_EQ((*found)(ctx), "first");   // a handler already taken stays what it was

  // Rendering through the context re-points as well.
  (void)ctx.Call(Handler{"tests/registry.Repoint", [](Context&) { return "third"; }}).None();
  EXPECT_EQ((*FindAction(path))(ctx), "third");
}

// Both names map to "/tests-registry-same-path" under the ActionPath rule, so the second is
// treated as the first entry re-pointed and the path now runs "b".
TEST(Registry, NamesWithTheSamePathShareIt) {
  const ActionRef a = Callable(nullptr, Handler{"tests/registry.Same-Path", [](Context&) { return "a"; }});
  const ActionRef b = Callable(nullptr, Handler{"tests.registry/same.path", [](Context&) { return "b"; }});
  EXPECT_EQ(a, b);
  Context ctx;
  EXPECT_EQ((*FindAction("/tests-registry-same-path"))(ctx), "b");
}

// A handle built with make_shared but never passed to Register or Callable has no path, just as a
// null handle has none.
TEST(Registry, UnknownPaths) {
  EXPECT_FALSE(FindAction("/tests-registry-never"));
  EXPECT_FALSE(FindAction(""));
  EXPECT_FALSE(RegisteredPath(std::make_shared<ActionHandle>("tests/registry.Loose", [](Context&) { return ""; })));
  EXPECT_FALSE(RegisteredPath(nullptr));
}

// Each thread returns its own number, but all eight must get the same handle and leave one path
// behind.
TEST(Registry, ConcurrentFirstRendersShareOneHandle) {
  // Pages rendered at once by several requests register a new action once.
  constexpr int kThreads = 8;
  std::vector<ActionRef> got(kThreads);
  std::atomic<int> ready{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The `ready` counter holds every thread until all eight have started, so the Callable calls
      // run as close together as possible.
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        got[i] = Callable(nullptr, Handler{"tests/registry.Concurrent", [i](Context&) { return std::to_string(i); }});
      });
    }
  }
  // The block above ends by destroying the jthreads, which joins them, so `got` is complete before
  // it is read here.
  for (const ActionRef& h : got) EXPECT_EQ(h, got[0]);
  const auto paths = ActionPaths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/tests-registry-concurrent"), 1);
}

// Register takes the path as given instead of deriving one, so "/tests-direct" is used rather than
// "/tests-registry-direct".
TEST(Registry, RegisterReturnsThePath) {
  auto handle = std::make_shared<ActionHandle>("tests/registry.Direct", [](Context&) { return "d"; });
  EXPECT_EQ(Register(nullptr, "POST", "/tests-direct", handle), "/tests-direct");
  EXPECT_EQ(RegisteredPath(handle), "/tests-direct");
  Context ctx;
  EXPECT_EQ((*FindAction("/tests-direct"))(ctx), "d");
}

using RegistryDeathTest = ::testing::Test;

TEST(RegistryDeathTest, ProgrammingErrorsAbort) {
  // The "threadsafe" style runs each death statement in a freshly started process, which is needed
  // because earlier tests in this file start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto fn = [](Context&) { return std::string(); };
  const ActionRef named = std::make_shared<ActionHandle>("tests/death.Named", fn);
  (void)Callable(nullptr, Handler{"tests/death.Taken", fn});
  struct Case {
    std::string message;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"Path and Method cannot be empty", [&] { Register(nullptr, "POST", "", named); }},
      {"Path and Method cannot be empty", [&] { Register(nullptr, "POST", "/tests-death-x", nullptr); }},
      {"Path and Method cannot be empty", [&] { Callable(nullptr, Handler{"tests/death.NoFn", {}}); }},
      {"Method cannot be empty",
       [&] { Register(nullptr, "POST", "/tests-death-y", std::make_shared<ActionHandle>("", fn)); }},
      {"Method cannot be empty", [&] { Callable(nullptr, Handler{"", fn}); }},
      {"Method already registered: tests/death.Named",
       [&] {
         // This first Register succeeds; only the second, with the same handle object, aborts.
         Register(nullptr, "POST", "/tests-death-a", named);
         Register(nullptr, "POST", "/tests-death-b", named);
       }},
      {"Method already registered: tests/death.Taken",
       [&] { Register(nullptr, "POST", "/tests-death-c", std::make_shared<ActionHandle>("tests/death.Taken", fn)); }},
      {"Path already registered: /tests-death-taken",
       [&] { Register(nullptr, "POST", "/tests-death-taken", std::make_shared<ActionHandle>("tests/death.Other", fn)); }},
      {"App is nil, cannot create callable. Did you set the App field in Context?",
       [&] {
         Context ctx;
         (void)ctx.Call(Handler{"tests/death.NoApp", fn});
       }},
      {"App is nil, cannot create callable. Did you set the App field in Context?",
       [&] {
         Context ctx;
         (void)ctx.Submit(Handler{"tests/death.NoApp", fn});
       }},
      {"Function 'tests/death.Unregistered' probably not registered. Cannot make call to this function.",
       [&] {
         Context ctx;
         ctx.app = FakeApp();
         // The handle is never registered, so posting it aborts with the "probably not registered"
         // message.
         auto loose = std::make_shared<ActionHandle>("tests/death.Unregistered", fn);
         (void)ctx.Post(ActionPost, SwapInline, Action{loose, {}, {}});
       }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(c.run(), literally(c.message)) << c.message;
  }
}

}  // namespace
}  // namespace varlo::ui::testing
