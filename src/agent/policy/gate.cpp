/*
 * Decides, for one RPC call, whether this computer's policy lets it run, and returns a
 * GateDecision whose rule is set only when the call is refused. Decide checks in a fixed order:
 * the two status methods always pass, a damaged file refuses everything else, data methods follow
 * the instance's access level, and restart, logs and update follow the agent-wide settings. refuse
 * adds the shared prefix, while onInstance and onComputer build the reason text. UrlOrigin reduces
 * both the requested URL and the pinned host to scheme, host and port, so the two compare equal
 * despite case, paths or credentials.
 */
#include "agent/policy/gate.hpp"

#include <algorithm>
#include <cctype>

namespace varlo::agent::policy {

const std::string kRefusedPrefix = "refused by this computer's policy: ";

namespace {

// Setting rule is what marks the decision as a refusal; needsProof stays false.
GateDecision refuse(std::string rule, std::string what) {
  GateDecision d;
  d.message = kRefusedPrefix + what;
  d.rule = std::move(rule);
  return d;
}

std::string onInstance(std::string_view method, std::string_view partyID, std::string_view why) {
  return std::string(method) + " is not allowed on instance " + std::string(partyID) + " (" + std::string(why) + ")";
}

std::string onComputer(std::string_view method, std::string_view why) {
  return std::string(method) + " is not allowed on this computer (" + std::string(why) + ")";
}

}  // namespace

bool IsReadMethod(std::string_view method) {
  return method == "sql.one" || method == "sql.many" || method == "company.settings" || method == "companies.list";
}

bool IsDataMethod(std::string_view method) { return method == "sql.exec" || IsReadMethod(method); }

std::string UrlOrigin(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return {};
  std::string scheme(url.substr(0, schemeEnd));
  std::string_view rest = url.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // rfind takes the last '@', so everything before it is treated as credentials and dropped.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return {};
  std::string authority(rest);
  const bool bracketed = authority.front() == '[';
  const auto colon = authority.rfind(':');
  // In a bracketed IPv6 host the colons inside the brackets are not a port: "[::1]" has none and
  // "[::1]:8080" has one, because only a colon after ']' counts.
  const bool hasPort = colon != std::string::npos && (!bracketed || colon > authority.find(']'));
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
  };
  scheme = lower(scheme);
  authority = lower(authority);
  // Schemes other than http and https get no port added.
  if (!hasPort) authority += scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  return scheme + "://" + authority;
}

GateDecision NotEnforced(std::string_view reason) { return refuse("read only not enforced", std::string(reason)); }

GateDecision Decide(const PolicyFileState& state, std::string_view partyID, std::string_view method,
                    const codec::List& args, std::string_view pinnedHost) {
  // Whatever the policy, the central server may always learn that the
  // instance is there.
  if (method == "endpoint.status" || method == "endpoint.discover") return {};
  // This comes after the status methods, so they still pass while the file is damaged.
  if (state.kind == PolicyFileState::Kind::Damaged) {
    return refuse("policy file damaged", std::string(method) + " is not allowed while the policy file cannot be read");
  }
  const SitePolicy& policy = state.policy;
  if (IsDataMethod(method)) {
    // AccessOf returns Full for an instance the policy does not name.
    switch (policy.AccessOf(partyID)) {
      case AccessLevel::Full:
        return {};
      case AccessLevel::StatusOnly:
        return refuse("status only", onInstance(method, partyID, "status only"));
      case AccessLevel::ReadOnly:
        if (!IsReadMethod(method)) return refuse("read only", onInstance(method, partyID, "read only"));
        // A read on a read-only instance is not refused here; the caller must check the read-only
        // proof and use NotEnforced if it fails.
        GateDecision d;
        d.needsProof = true;
        return d;
    }
  }
  if (method == "endpoint.restart" && !policy.restartAllowed) {
    return refuse("remote restart refused", onComputer(method, "remote restart refused"));
  }
  if (method == "endpoint.logs" && !policy.logsAllowed) {
    return refuse("logs refused", onComputer(method, "logs refused"));
  }
  if (method == "endpoint.update") {
    if (policy.update == UpdateMode::Refused) {
      return refuse("remote update refused", onComputer(method, "remote update refused"));
    }
    if (policy.update == UpdateMode::Pinned) {
      // An empty argument list is the method's own error; anything else must
      // name the deployment's update server.
      if (args.empty()) return {};
      const codec::Value& first = args[0];
      // A non-string first argument gives an empty origin, which never equals a non-empty pinned
      // origin.
      const std::string origin = first.isString() ? UrlOrigin(first.asString()) : std::string();
      const std::string pinned = UrlOrigin(pinnedHost);
      // An empty or unparsable pinned host refuses every pinned update that has arguments.
      if (pinned.empty() || origin != pinned) {
        return refuse("update host pinned",
                      onComputer(method, "updates only from the deployment's update host"));
      }
    }
  }
  // Any method not matched above is allowed, as is a pinned update whose origin matches.
  return {};
}

}  // namespace varlo::agent::policy
