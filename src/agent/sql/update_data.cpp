/*
 * Assembles one instance's update data: the party id, the user and company lists only when their
 * queries return, and all stored identifiers.
 */
#include "agent/sql/update_data.hpp"

namespace varlo::agent {

UpdateData getUpdateData(const SqlConnection& sql, std::string_view instanceType, std::string_view partyID) {
  UpdateData data;
  data.EndpointID = std::string(partyID);
  if (auto users = usersAll(sql, instanceType)) data.Users = std::move(*users);
  if (auto companies = CompaniesList(sql, instanceType)) data.Companies = std::move(*companies);
  data.Uids = config::StoredIdentifiers();
  return data;
}

}  // namespace varlo::agent
