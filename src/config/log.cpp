#include "config/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/files.hpp"

namespace varlo::config {

namespace {

// The log's state is never destroyed: tasks that outlive the end of main
// (detached ones, calls the shutdown stopped waiting for) may still log.
std::filesystem::path& logsPath() {
  static auto* path = new std::filesystem::path();
  return *path;
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// Held over the size check, the roll-over and the append, so that two tasks
// never both roll the file over (the second would replace the previous file
// with a nearly empty one).
std::mutex& logsMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

std::atomic<std::uintmax_t> logsLimit{kLogsLimit};

void rollOverIfFull(std::size_t adding) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(logsPath(), ec);
  if (ec || size == 0 || size + adding <= logsLimit.load()) return;
  std::filesystem::rename(logsPath(), PreviousLogsFile(), ec);
}

// The last blocks of one file, newest first, walking back until `needed`
// line feeds have been passed or `room` bytes read. The piece before the
// line feed that satisfied `needed` is cut off the last block.
constexpr std::size_t kBlock = 64 * 1024;

bool readBack(const std::filesystem::path& path, std::int64_t& needed, std::size_t& room,
              std::vector<std::string>& blocks, bool& found) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  auto pos = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
  while (pos > 0 && room > 0) {
    const std::size_t n = std::min(kBlock, pos);
    pos -= n;
    std::string block(n, '\0');
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(block.data(), static_cast<std::streamsize>(n))) return true;
    for (std::size_t i = n; i-- > 0;) {
      if (block[i] == '\n' && --needed == 0) {
        block.erase(0, i + 1);
        found = true;
        break;
      }
    }
    room -= std::min(room, block.size());
    blocks.push_back(std::move(block));
    if (found) break;
  }
  return true;
}

}  // namespace

std::filesystem::path PreviousLogsFile() {
  std::filesystem::path previous = logsPath();
  previous += ".1";
  return previous;
}

void SetLogsFile(std::filesystem::path path) { logsPath() = std::move(path); }
void SetLogsLimit(std::uintmax_t bytes) { logsLimit = bytes; }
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
  // Opened and closed per message; one write in append mode keeps lines
  // whole. A file that cannot be written leaves standard output as the only
  // trace.
  std::lock_guard lock(logsMu());
  rollOverIfFull(line.size());
  [[maybe_unused]] auto written = platform::AppendToFile(logsPath(), line);
}

std::string LogsTail(std::int64_t lastRows, std::size_t maxBytes) {
  std::int64_t needed = lastRows > 0 ? lastRows : std::numeric_limits<std::int64_t>::max();
  std::size_t room = maxBytes;
  std::vector<std::string> blocks;  // newest first
  bool found = false;
  bool readable;
  {
    // Both files are read under the log's lock: a roll-over between the two
    // reads would show the rolled piece twice (or leave one out).
    std::lock_guard lock(logsMu());
    readable = readBack(logsPath(), needed, room, blocks, found);
    if (!found && room > 0) readable = readBack(PreviousLogsFile(), needed, room, blocks, found) || readable;
  }
  if (!readable) return {};
  std::string text;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) text += *it;
  if (!found && room == 0 && text.size() >= maxBytes) {
    // Cut by size: start at the first whole line within the bound.
    const std::size_t lf = text.find('\n', text.size() - maxBytes);
    text.erase(0, lf == std::string::npos ? text.size() - maxBytes : lf + 1);
  }
  return text;
}

namespace {

std::string joinNewestFirst(const std::vector<std::string>& blocks) {
  std::string text;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) text += *it;
  return text;
}

// Drops the first `count` bytes and then the rest of the line they end in,
// unless they end a line; a text without a further line feed loses just the
// `count` bytes.
void cutFront(std::string& text, std::size_t count) {
  if (count == 0) return;
  if (count >= text.size()) {
    text.clear();
    return;
  }
  const std::size_t lf = text.find('\n', count - 1);
  text.erase(0, lf == std::string::npos ? count : lf + 1);
}

}  // namespace

LogFiles LogFilesTail(std::size_t maxBytes) {
  std::int64_t needed = std::numeric_limits<std::int64_t>::max();
  std::size_t room = maxBytes;
  std::vector<std::string> current, previous;  // newest first
  bool found = false;
  {
    std::lock_guard lock(logsMu());
    readBack(logsPath(), needed, room, current, found);
    if (room > 0) readBack(PreviousLogsFile(), needed, room, previous, found);
  }
  LogFiles files{joinNewestFirst(previous), joinNewestFirst(current)};
  // The last block read may reach past the bound.
  const std::size_t total = files.previous.size() + files.current.size();
  std::size_t excess = total > maxBytes ? total - maxBytes : 0;
  if (excess >= files.previous.size()) {
    excess -= files.previous.size();
    files.previous.clear();
    cutFront(files.current, excess);
  } else {
    cutFront(files.previous, excess);
  }
  return files;
}

std::string ServiceLogs(std::int64_t lastRows) { return LogsTail(lastRows, std::numeric_limits<std::size_t>::max()); }

Status ClearLogs() {
  std::lock_guard lock(logsMu());
  std::ofstream out(logsPath(), std::ios::binary | std::ios::trunc);
  if (!out) return Fail("open " + logsPath().string() + ": cannot be written");
  std::error_code ec;
  std::filesystem::remove(PreviousLogsFile(), ec);
  if (ec) return Fail("remove " + PreviousLogsFile().string() + ": " + ec.message());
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
