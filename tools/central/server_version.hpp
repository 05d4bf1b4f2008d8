#pragma once
// Which nats-server releases this layout should run on in production: the
// first with the fixes for forged request-info headers, leaf nodes and
// certificate-subject mapping (2.11.15 on the 2.11 line, 2.12.6 on 2.12).
#include <optional>
#include <string>
#include <string_view>

namespace varlo::central {

struct ServerVersion {
  int major = 0, minor = 0, patch = 0;
};

// Reads "nats-server: v2.9.10" (what `nats-server --version` prints) or
// "2.9.10".
std::optional<ServerVersion> ParseServerVersion(std::string_view text);
bool IsRecommendedServer(const ServerVersion& v);
inline constexpr const char* kRecommendedServer = "2.11.15 or 2.12.6";

// The version of the nats-server on this machine's PATH, if there is one.
std::optional<std::string> LocalServerVersionText();

}  // namespace varlo::central
