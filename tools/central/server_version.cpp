/*
 * Parses a nats-server version out of free text, judges it against the minimum patch releases of
 * the 2.11 and 2.12 lines, and gets that text by running the nats-server found on the PATH with
 * --version.
 */
#include "server_version.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace varlo::central {

std::optional<ServerVersion> ParseServerVersion(std::string_view text) {
  // Each digit is tried in turn as the start of "major.minor.patch", so in "nats-server: v2.9.10"
  // the "v" is skipped and parsing starts at the "2".
  std::size_t at = text.find_first_of("0123456789");
  while (at != std::string_view::npos) {
    ServerVersion v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t pos = at;
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), *parts[i]);
      if (ec != std::errc()) {
        ok = false;
        break;
      }
      pos = static_cast<std::size_t>(end - text.data());
      if (i < 2) {
        // Major and minor must each be followed by a dot, but anything may follow the patch.
        if (pos >= text.size() || text[pos] != '.') ok = false;
        ++pos;
      }
    }
    if (ok) return v;
    at = text.find_first_of("0123456789", at + 1);
  }
  return std::nullopt;
}

bool IsRecommendedServer(const ServerVersion& v) {
  // For example, 2.11.14 fails, 2.11.15 passes, 2.10.x always fails, 2.13.0 passes and 3.0.0
  // passes.
  if (v.major != 2) return v.major > 2;
  if (v.minor == 11) return v.patch >= 15;
  if (v.minor == 12) return v.patch >= 6;
  return v.minor > 12;
}

std::optional<std::string> LocalServerVersionText() {
  FILE* pipe = ::popen("nats-server --version 2>/dev/null", "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  const int status = ::pclose(pipe);
  // A nonzero exit status or no output counts as no version.
  if (status != 0 || text.empty()) return std::nullopt;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace varlo::central
