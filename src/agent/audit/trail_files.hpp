#pragma once
// The trail's folder: one file of JSON lines per UTC day, named
// "YYYY-MM-DD.jsonl", and the chain's hash of a line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varlo::agent::audit {

using Day = std::chrono::sys_days;

// The hash the first record ever made carries as its previous one.
inline const std::string kGenesisHash(64, '0');

// SHA-256 of `line` in lower-case hex.
std::string LineHash(std::string_view line);

// "YYYY-MM-DD", and back (strict: four digits, two, two, a real date).
std::string DayText(Day day);
std::optional<Day> ParseDay(std::string_view text);
Day UtcDayOf(std::chrono::system_clock::time_point t);

std::filesystem::path DayFile(const std::filesystem::path& folder, Day day);

struct DayFileInfo {
  Day day;
  std::filesystem::path path;
  std::uintmax_t bytes = 0;
};
// The day files of `folder`, oldest first; other files are left out.
std::vector<DayFileInfo> ListDayFiles(const std::filesystem::path& folder);

// A file's lines as read: the text of each whole line and whether the file
// ended in the middle of one (its last line has no line feed).
struct FileLines {
  std::vector<std::string> lines;
  bool cutShort = false;
};
[[nodiscard]] Result<FileLines> ReadLines(const std::filesystem::path& file);

}  // namespace varlo::agent::audit
