#pragma once
// A private stand-in service manager for one test: its own registry folder
// (SERVICE_MANAGER_DIR) and its own working folder, made the current folder
// and named to the test service (which the stand-in starts in "/"). Removing the registry
// at the end makes every supervisor still running stop its service and end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/stand_in_registry.hpp"
#include "platform/service_manager.hpp"
#include "support/temp_dir.hpp"

namespace varlo::testing {

// Polls `done` every 20 ms until it holds or `limit` has passed; the state
// of another process can only be looked at.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline bool ProcessAlive(std::uint32_t pid) {
  if (pid == 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // A zombie has ended already.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(platform::standin::kRegistryEnv, registry_.path().c_str(), 1);
    ::setenv("VARLO_TEST_SERVICE_FOLDER", work_.path().c_str(), 1);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(work_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    ::unsetenv(platform::standin::kRegistryEnv);
    ::unsetenv("VARLO_TEST_SERVICE_FOLDER");
  }

  platform::ServiceManager Connect() {
    auto m = platform::ConnectServiceManager();
    EXPECT_TRUE(m.has_value()) << m.error().message;
    return std::move(*m);
  }

  platform::standin::ServicePaths Paths(const std::string& name) const {
    return platform::standin::PathsOf(registry_.path(), name);
  }

  platform::standin::SupervisorState State(const std::string& name) const {
    auto s = platform::standin::ReadState(Paths(name));
    return s ? *s : platform::standin::SupervisorState{};
  }

  std::vector<std::string> Events() const {
    std::ifstream in(work_ / "events");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  // The events starting with `prefix`, split into words.
  std::vector<std::vector<std::string>> EventsOf(const std::string& prefix) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : Events()) {
      if (line.rfind(prefix + " ", 0) != 0 && line != prefix) continue;
      std::istringstream words(line);
      std::vector<std::string> w;
      std::string word;
      while (words >> word) w.push_back(word);
      out.push_back(w);
    }
    return out;
  }

  bool WaitForState(platform::Service& s, platform::ServiceState state,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitUntil(
        [&] {
          auto q = s.Query();
          return q && q->state == state;
        },
        limit);
  }

  // Waits until no supervisor runs for `name`.
  bool WaitForSupervisorEnd(const std::string& name) {
    return WaitUntil([&] { return !platform::standin::SupervisorRunning(Paths(name)); });
  }

  TempDir registry_;
  TempDir work_;
  std::filesystem::path previous_;
};

}  // namespace varlo::testing
