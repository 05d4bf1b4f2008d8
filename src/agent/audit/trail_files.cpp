/*
 * Helpers the trail's writer, exporter and verifier share for the folder's layout: the UTC day a
 * time falls on, the file name of a day, the list of day files, a file's lines with a flag for a
 * cut-off end, and the SHA-256 of a line that links each record to the next. None of them keeps
 * state. DayText and ParseDay are inverses for years 0 to 9999, so ListDayFiles accepts exactly
 * the names DayFile produces for those years.
 */
#include "agent/audit/trail_files.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace varlo::agent::audit {

// EVP_Digest sets size to the digest's length, 32 bytes for SHA-256. The result is therefore 64
// hex characters, high nibble first, the same length as kGenesisHash.
std::string LineHash(std::string_view line) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(line.data(), line.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string DayText(Day day) {
  const std::chrono::year_month_day date{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// Positions 4 and 7 must hold '-' and the other eight characters must be digits. date.ok() then
// rejects a month 13 or a thirtieth of February.
std::optional<Day> ParseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (text[i] - '0');
    }
  }
  const std::chrono::year_month_day date{std::chrono::year(parts[0]), std::chrono::month(static_cast<unsigned>(parts[1])),
                                         std::chrono::day(static_cast<unsigned>(parts[2]))};
  if (!date.ok()) return std::nullopt;
  return Day(date);
}

// floor rather than a cast, so a time before the epoch also rounds down to its own day.
// system_clock counts UTC, which makes this the UTC day.
Day UtcDayOf(std::chrono::system_clock::time_point t) { return std::chrono::floor<std::chrono::days>(t); }

std::filesystem::path DayFile(const std::filesystem::path& folder, Day day) {
  return folder / (DayText(day) + ".jsonl");
}

std::vector<DayFileInfo> ListDayFiles(const std::filesystem::path& folder) {
  std::vector<DayFileInfo> out;
  std::error_code ec;
  // A folder that cannot be opened, or an error part way through, ends the listing with what was
  // found so far; it does not fail.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // 16 is the 10 characters of the date plus ".jsonl"; "head.json" and any other file are
    // skipped.
    if (name.size() != 16 || !name.ends_with(".jsonl")) continue;
    const auto day = ParseDay(std::string_view(name).substr(0, 10));
    if (!day) continue;
    std::error_code sizeError;
    // A size that cannot be read counts as 0, so the file is still listed and still subject to the
    // age rule.
    const auto bytes = it->file_size(sizeError);
    out.push_back(DayFileInfo{*day, it->path(), sizeError ? 0 : bytes});
  }
  // Each day has only one valid name, so no two entries share a day and the order is fully
  // determined.
  std::sort(out.begin(), out.end(), [](const DayFileInfo& a, const DayFileInfo& b) { return a.day < b.day; });
  return out;
}

// Reads the whole file into memory in binary mode, so a "\r" stays part of its line, and splits
// only on "\n". A file that ends in "\n" gives no empty last line. An empty file gives no lines,
// with cutShort false.
Result<FileLines> ReadLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("cannot read " + file.string());
  FileLines out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      out.lines.push_back(text.substr(at));
      out.cutShort = true;
      break;
    }
    out.lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace varlo::agent::audit
