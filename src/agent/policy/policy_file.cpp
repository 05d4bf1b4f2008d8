/*
 * Finds, reads and writes the policy file in the agent's working folder. ReadPolicyFile turns
 * every outcome into a PolicyFileState. No file leaves the default-constructed state. A status,
 * size, read or parse failure gives Damaged, with a reason that names the file. Only a file that
 * parses fully gives Loaded. WritePolicyFile serializes the policy with the account and hands the
 * text to the platform's private-file replacement.
 */
#include "agent/policy/policy_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/storage.hpp"
#include "platform/files.hpp"

namespace varlo::agent::policy {

namespace {
// A policy is a few lines; anything much larger is not one.
constexpr std::uintmax_t kMostBytes = 1024 * 1024;
}  // namespace

std::filesystem::path PolicyFile() { return config::WorkingDir() / "policy.json"; }

PolicyFileState ReadPolicyFile(const std::filesystem::path& file) {
  PolicyFileState state;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // A missing file is not an error; any other status failure marks the file damaged.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    state.kind = PolicyFileState::Kind::Damaged;
    state.damage = "cannot read " + file.filename().string() + ": " + ec.message();
    return state;
  }
  if (!std::filesystem::exists(status)) return state;
  auto damaged = [&](std::string why) {
    state.kind = PolicyFileState::Kind::Damaged;
    state.damage = std::move(why);
    return state;
  };
  if (!std::filesystem::is_regular_file(status)) return damaged(file.filename().string() + " is not a file");
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return damaged("cannot read " + file.filename().string() + ": " + ec.message());
  // Files over 1 MiB are refused before they are read.
  if (size > kMostBytes) return damaged(file.filename().string() + " is too large");
  std::ifstream in(file, std::ios::binary);
  if (!in) return damaged("cannot read " + file.filename().string() + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  // bad() reports a hard read failure, not an ordinary end of file.
  if (in.bad()) return damaged("cannot read " + file.filename().string());
  auto parsed = ParsePolicy(text.str(), &state.changedBy);
  if (!parsed) return damaged("cannot parse " + file.filename().string() + ": " + parsed.error().message);
  state.kind = PolicyFileState::Kind::Loaded;
  state.policy = std::move(*parsed);
  return state;
}

Status WritePolicyFile(const std::filesystem::path& file, const SitePolicy& policy, std::string_view account) {
  if (auto st = platform::ReplacePrivateFileContents(file, SerializePolicy(policy, account)); !st) {
    // The platform error is kept inside a message that says the save failed.
    return Wrap("failed to save the policy", st.error());
  }
  return Ok();
}

}  // namespace varlo::agent::policy
