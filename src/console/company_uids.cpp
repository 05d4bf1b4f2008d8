/*
 * Connects the console's company screens to the storage file and the instance's database. The two
 * lookups re-read the storage file inside WithStorage before searching, so each one sees changes
 * made by other writers of the file. New UIDs are appended through ChangeStorage, and latestPerICO
 * is a pure filter over a read list.
 */
#include "console/company_uids.hpp"

#include <set>

#include <fmt/format.h>

#include "agent/instance_status.hpp"
#include "agent/sql/local_sql_connection.hpp"
#include "config/storage.hpp"
#include "console/secure_random.hpp"

namespace varlo::console {

using config::StorageData;

namespace {

// 36 characters: the ten digits and the lower-case letters.
constexpr std::string_view kUIDAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

Result<std::vector<agent::Company>> getInstanceCompanies(const std::string& partyID) {
  std::optional<config::TInstance> instance;
  config::WithStorage([&](StorageData& storage) {
    (void)storage.Reload();
    for (const auto& i : storage.Instances) {
      if (i.PartyID == partyID) {
        instance = i;
        break;
      }
    }
  });
  if (!instance) return Fail(fmt::format("instance not found: {}", partyID));

  // Its statements end by the console's time limit, and at a stop.
  auto sql = agent::CreateLocalSqlConnection(*instance);
  if (!sql) {
    // The database's reachability is recorded before the failure is returned, and again as reached
    // on success.
    agent::NoteDatabaseUnreachable(partyID, "failed to connect to database: " + sql.error().message);
    return Wrap("failed to connect to database", sql.error());
  }
  agent::NoteDatabaseReached(partyID);
  auto companies = agent::CompaniesList(***sql, instance->Type);
  if (!companies) return Wrap("failed to fetch companies", companies.error());
  return companies;
}

std::vector<agent::Company> latestPerICO(const std::vector<agent::Company>& companies) {
  std::vector<agent::Company> kept;
  std::set<std::string> seen;
  for (const auto& company : companies) {
    // `insert(...).second` is true only for the first row with a given ICO; later rows with it are
    // skipped.
    if (seen.insert(company.ICO).second) kept.push_back(company);
  }
  return kept;
}

Result<std::string> generateUID() {
  auto text = secureRandomText(kUIDAlphabet, 20);
  if (!text) return Wrap("failed to generate UID", text.error());
  // Splits the 20 random characters into positions 0-7, 8-11 and 12-19, joined by two hyphens,
  // which gives 22 characters.
  return text->substr(0, 8) + "-" + text->substr(8, 4) + "-" + text->substr(12, 8);
}

varlo::Status generateCompanyUID(const std::string& partyID, const std::string& ico) {
  // The UID is drawn before the storage is touched, so it is drawn and dropped even when the pair
  // already has one.
  auto uid = generateUID();
  if (!uid) return std::unexpected(uid.error());
  return config::ChangeStorage([&](StorageData& storage) -> varlo::Status {
    for (const auto& id : storage.Identifiers) {
      // The check and the append happen in one ChangeStorage call, so a pair gets at most one
      // identifier from this function.
      if (id.PartyID == partyID && id.CompanyICO == ico) return Fail("identifier already exists for this company");
    }
    storage.Identifiers.push_back(config::TIdentifier{partyID, ico, *uid});
    return Ok();
  });
}

std::optional<std::string> storedUID(const std::string& partyID, const std::string& ico) {
  std::optional<std::string> uid;
  config::WithStorage([&](StorageData& storage) {
    (void)storage.Reload();
    for (const auto& id : storage.Identifiers) {
      if (id.PartyID == partyID && id.CompanyICO == ico) {
        uid = id.UID;
        break;
      }
    }
  });
  return uid;
}

}  // namespace varlo::console
