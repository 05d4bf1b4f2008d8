#include "config/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/files.hpp"

namespace varlo::config {

namespace {

std::filesystem::path& logsPath() {
  static std::filesystem::path path;
  return path;
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

}  // namespace

void SetLogsFile(std::filesystem::path path) { logsPath() = std::move(path); }
const std::filesystem::path& LogsFile() { return logsPath(); }

void LogMessage(std::string_view message) {
  std::string out(message);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  if (logsPath().empty()) return;
  std::string line = timestamp();
  line += ": ";
  line += out;
  // Opened and closed per message; one write in append mode keeps concurrent
  // lines whole. A file that cannot be written leaves standard output as the
  // only trace.
  [[maybe_unused]] auto written = platform::AppendToFile(logsPath(), line);
}

std::string ServiceLogs(std::int64_t lastRows) {
  std::ifstream in(logsPath(), std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (lastRows <= 0) return text;

  // Walk back over `lastRows` pieces: a piece starts after a line feed.
  std::size_t pieces = 1;
  std::size_t pos = text.size();
  while (pos > 0) {
    const std::size_t lf = text.rfind('\n', pos - 1);
    if (lf == std::string::npos) break;
    if (static_cast<std::int64_t>(pieces) == lastRows) return text.substr(lf + 1);
    ++pieces;
    pos = lf;
  }
  return text;
}

Status ClearLogs() {
  std::ofstream out(logsPath(), std::ios::binary | std::ios::trunc);
  if (!out) return Fail("open " + logsPath().string() + ": cannot be written");
  return Ok();
}

std::string ServiceName() {
  const char* name = std::getenv("service_name");
  if (name == nullptr || *name == '\0') {
    Log("process.env.service_name is not defined");
    std::exit(1);
  }
  return name;
}

}  // namespace varlo::config
