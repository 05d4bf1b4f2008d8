#pragma once
// The update data an endpoint publishes about its instance: the accounting
// software's users and companies and every company identifier of the
// storage file.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "agent/sql/accounting_queries.hpp"
#include "agent/sql/sql_connection.hpp"
#include "codec/record.hpp"
#include "config/storage.hpp"

namespace varlo::config {

// JSON form of a company identifier: "party_id", "company_ico", "uid".
constexpr auto JsonFields(std::type_identity<TIdentifier>) {
  return codec::Fields(codec::Field("party_id", &TIdentifier::PartyID),
                       codec::Field("company_ico", &TIdentifier::CompanyICO), codec::Field("uid", &TIdentifier::UID));
}

}  // namespace varlo::config

namespace varlo::agent {

// JSON: "endpoint_id", "users", "companies", "uids", in this order.
struct UpdateData {
  std::string EndpointID;                         // the instance's party id
  std::optional<std::vector<User>> Users;         // null when the query failed
  std::optional<std::vector<Company>> Companies;  // null when the query failed
  std::vector<config::TIdentifier> Uids;          // every stored identifier, of all instances

  static constexpr auto JsonFields() {
    return codec::Fields(codec::Field("endpoint_id", &UpdateData::EndpointID),
                         codec::Field("users", &UpdateData::Users),
                         codec::Field("companies", &UpdateData::Companies), codec::Field("uids", &UpdateData::Uids));
  }
};

// Never fails: a failed query leaves its list null. The identifiers are those
// of the storage record as held in memory.
UpdateData getUpdateData(const SqlConnection& sql, std::string_view instanceType, std::string_view partyID);

}  // namespace varlo::agent
