// Bounded waits of the lifecycle driver. The service runs in another process
// started by the service manager, so the driver learns of its progress by
// asking the service manager and reading the files the service writes, each
// within a limit.
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/service/service.hpp"
#include "lifecycle.hpp"

namespace varlo::wintest {

namespace {

constexpr std::chrono::milliseconds kPollInterval{100};

}  // namespace

std::string StartedLine(std::uint32_t pid) { return "started " + std::to_string(pid) + " "; }
std::string StoppedLine(std::uint32_t pid) { return "stopped " + std::to_string(pid) + "\n"; }

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool WaitForText(const std::filesystem::path& file, std::string_view needle, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (ReadText(file).find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool WaitForStatusWord(const std::string& name, const std::string& word, std::chrono::milliseconds limit,
                       std::vector<std::string>& seen) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto status = agent::ServiceStatus(name);
    const std::string answer = status ? *status : "error: " + status.error().message;
    if (seen.empty() || seen.back() != answer) seen.push_back(answer);
    if (!status) return false;
    if (*status == word) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : ", ") + w;
  return text;
}

}  // namespace varlo::wintest
