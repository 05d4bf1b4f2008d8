/*
 * Converts a SitePolicy to and from the policy file's JSON, maps its enums to the file's words and
 * to readable text, and lists which changes widen what the central server may do. SerializePolicy
 * leaves out the retention when it equals the defaults and ParsePolicy starts from a default
 * SitePolicy, so a policy whose retention is within bounds survives the round trip unchanged.
 * ParsePolicy stops at the first unknown key, bad value or wrong version instead of skipping it.
 */
#include "agent/policy/policy.hpp"

#include <nlohmann/json.hpp>

#include "agent/audit/retention.hpp"

namespace varlo::agent::policy {

namespace {
// The only version ParsePolicy accepts, and the one written on every save.
constexpr int kFormat = 1;
}  // namespace

AccessLevel SitePolicy::AccessOf(std::string_view partyID) const {
  const auto it = access.find(partyID);
  return it == access.end() ? AccessLevel::Full : it->second;
}

std::string_view AccessWord(AccessLevel level) {
  switch (level) {
    case AccessLevel::Full:
      return "full";
    case AccessLevel::ReadOnly:
      return "read-only";
    case AccessLevel::StatusOnly:
      return "status-only";
  }
  // Reached only for a value outside the enum's three members.
  return "full";
}

std::optional<AccessLevel> ParseAccessWord(std::string_view word) {
  if (word == "full") return AccessLevel::Full;
  if (word == "read-only") return AccessLevel::ReadOnly;
  if (word == "status-only") return AccessLevel::StatusOnly;
  return std::nullopt;
}

std::string_view UpdateWord(UpdateMode mode) {
  switch (mode) {
    case UpdateMode::Any:
      return "any";
    case UpdateMode::Pinned:
      return "pinned";
    case UpdateMode::Refused:
      return "refused";
  }
  return "any";
}

std::optional<UpdateMode> ParseUpdateWord(std::string_view word) {
  if (word == "any") return UpdateMode::Any;
  if (word == "pinned") return UpdateMode::Pinned;
  if (word == "refused") return UpdateMode::Refused;
  return std::nullopt;
}

std::string_view AllowedWord(bool allowed) { return allowed ? "allowed" : "refused"; }

std::optional<bool> ParseAllowedWord(std::string_view word) {
  if (word == "allowed") return true;
  if (word == "refused") return false;
  return std::nullopt;
}

std::string_view AccessText(AccessLevel level) {
  switch (level) {
    case AccessLevel::Full:
      return "full";
    case AccessLevel::ReadOnly:
      return "read only";
    case AccessLevel::StatusOnly:
      return "status only";
  }
  return "full";
}

std::string_view UpdateText(UpdateMode mode) {
  switch (mode) {
    case UpdateMode::Any:
      return "allowed from any URL the central server names";
    case UpdateMode::Pinned:
      return "only from the deployment's update host";
    case UpdateMode::Refused:
      return "refused";
  }
  return "refused";
}

std::string RetentionText(const SitePolicy& policy) {
  return std::to_string(policy.auditDays) + " days, " + std::to_string(policy.auditMegabytes) + " MB";
}

std::string SerializePolicy(const SitePolicy& policy, std::string_view changedBy) {
  // ordered_json keeps insertion order, and the keys below are inserted alphabetically, so the
  // file's lines come out sorted; parties are sorted because access is a std::map.
  nlohmann::ordered_json access = nlohmann::ordered_json::object();
  for (const auto& [party, level] : policy.access) access[party] = std::string(AccessWord(level));
  nlohmann::ordered_json doc;
  doc["access"] = std::move(access);
  const SitePolicy defaults;
  // Example: 365 days and 1024 MB writes no "audit_retention"; 30 days and 1024 MB writes both
  // numbers.
  if (policy.auditDays != defaults.auditDays || policy.auditMegabytes != defaults.auditMegabytes) {
    doc["audit_retention"] = {{"days", policy.auditDays}, {"megabytes", policy.auditMegabytes}};
  }
  // An empty account writes no "changed_by" key at all.
  if (!changedBy.empty()) doc["changed_by"] = std::string(changedBy);
  doc["logs"] = std::string(AllowedWord(policy.logsAllowed));
  doc["restart"] = std::string(AllowedWord(policy.restartAllowed));
  doc["update"] = std::string(UpdateWord(policy.update));
  doc["version"] = kFormat;
  // Two-space indentation, ending with a newline.
  return doc.dump(2) + "\n";
}

Result<SitePolicy> ParsePolicy(std::string_view text, std::string* changedBy) {
  // The third argument, false, makes invalid text yield a discarded value instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Fail("not JSON");
  if (!doc.is_object()) return Fail("not a JSON object");
  SitePolicy policy;
  bool sawVersion = false;
  for (const auto& [key, value] : doc.items()) {
    if (key == "version") {
      // Only the integer 1 is accepted; a fractional number or a string fails.
      if (!value.is_number_integer() || value.get<int>() != kFormat) return Fail("unknown version");
      sawVersion = true;
    } else if (key == "restart" || key == "logs") {
      const auto allowed = value.is_string() ? ParseAllowedWord(value.get<std::string>()) : std::nullopt;
      if (!allowed) return Fail("\"" + key + "\" must be \"allowed\" or \"refused\"");
      (key == "restart" ? policy.restartAllowed : policy.logsAllowed) = *allowed;
    } else if (key == "update") {
      const auto mode = value.is_string() ? ParseUpdateWord(value.get<std::string>()) : std::nullopt;
      if (!mode) return Fail("\"update\" must be \"any\", \"pinned\" or \"refused\"");
      policy.update = *mode;
    } else if (key == "audit_retention") {
      // size() != 2 rejects extra keys, and the unsigned test rejects negative and fractional
      // numbers.
      if (!value.is_object() || !value.contains("days") || !value.contains("megabytes") ||
          !value["days"].is_number_unsigned() || !value["megabytes"].is_number_unsigned() || value.size() != 2) {
        return Fail("\"audit_retention\" must hold whole numbers \"days\" and \"megabytes\"");
      }
      const auto days = value["days"].get<std::uint64_t>();
      const auto megabytes = value["megabytes"].get<std::uint64_t>();
      // Zero days or zero megabytes fails, as does anything above the audit trail's limits.
      if (days < 1 || days > static_cast<std::uint64_t>(audit::kMostRetentionDays) || megabytes < 1 ||
          megabytes > audit::kMostRetentionMegabytes) {
        return Fail("\"audit_retention\" is out of its bounds");
      }
      policy.auditDays = static_cast<int>(days);
      policy.auditMegabytes = megabytes;
    } else if (key == "changed_by") {
      if (!value.is_string()) return Fail("\"changed_by\" must be text");
      // changed_by is reported only through the pointer; it is not part of SitePolicy and so never
      // affects its equality.
      if (changedBy != nullptr) *changedBy = value.get<std::string>();
    } else if (key == "access") {
      if (!value.is_object()) return Fail("\"access\" must be an object");
      for (const auto& [party, word] : value.items()) {
        const auto level = word.is_string() ? ParseAccessWord(word.get<std::string>()) : std::nullopt;
        if (!level) return Fail("the access of " + party + " must be \"full\", \"read-only\" or \"status-only\"");
        policy.access[party] = *level;
      }
    } else {
      // An unknown key fails the whole parse, so a misspelt setting cannot silently fall back to
      // its default.
      return Fail("unknown setting \"" + key + "\"");
    }
  }
  // The version may appear anywhere in the object, because its presence is checked only after the
  // loop.
  if (!sawVersion) return Fail("no version");
  return policy;
}

// Example: restart refused to allowed and update refused to pinned give two sentences; update any
// to pinned gives none.
std::vector<std::string> Widenings(const SitePolicy& before, const SitePolicy& after) {
  std::vector<std::string> out;
  if (!before.restartAllowed && after.restartAllowed) out.push_back("restart this agent at any time");
  if (before.update != after.update) {
    if (after.update == UpdateMode::Any) {
      out.push_back("make this agent download and install a build from any address it names");
    } else if (after.update == UpdateMode::Pinned && before.update == UpdateMode::Refused) {
      out.push_back("make this agent download and install a build from the deployment's update host");
    }
  }
  if (!before.logsAllowed && after.logsAllowed) out.push_back("read this agent's whole log");
  for (const auto& [party, level] : after.access) {
    const AccessLevel was = before.AccessOf(party);
    // This skips unchanged levels, any move to StatusOnly and any party that already had full
    // access, which leaves ReadOnly to Full, StatusOnly to Full and StatusOnly to ReadOnly.
    if (level == was || level == AccessLevel::StatusOnly || was == AccessLevel::Full) continue;
    if (level == AccessLevel::Full) {
      out.push_back("read and change any data of instance " + party + ", and run any statement with sql.exec");
    } else {
      out.push_back("read every table of instance " + party + " that its SQL login can read");
    }
  }
  // An instance dropped from the list goes back to full access.
  for (const auto& [party, level] : before.access) {
    // A party listed as Full and then dropped keeps full access, so it is not reported.
    if (level != AccessLevel::Full && !after.access.contains(party)) {
      out.push_back("read and change any data of instance " + party + ", and run any statement with sql.exec");
    }
  }
  return out;
}

}  // namespace varlo::agent::policy
