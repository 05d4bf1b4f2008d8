#include "event_check.hpp"

#include <nlohmann/json.hpp>

#include "names.hpp"

namespace varlo::central {

EventCheck CheckEvent(std::string_view subject, std::string_view payload, const char* requestInfo,
                      const State* state) {
  EventCheck check;
  if (requestInfo != nullptr) {
    const auto info = nlohmann::json::parse(requestInfo, nullptr, false);
    if (info.is_object() && info.contains("acc") && info["acc"].is_string()) check.account = info["acc"];
  }
  const auto body = nlohmann::json::parse(payload, nullptr, false);
  const char* field = subject == "events.update" ? "endpoint_id" : "name";
  if (body.is_object() && body.contains(field) && body[field].is_string()) check.party = body[field];
  if (state == nullptr) return check;

  if (check.account.empty()) {
    check.problem = "no sending account stamped (not sent through a customer account)";
  } else if (subject.starts_with("endpoint.") || subject == "events.update") {
    if (check.party.empty()) {
      check.problem = "names no party id";
    } else if (const auto owner = state->OwnerOf(check.party); !owner) {
      check.problem = "party id \"" + check.party + "\" belongs to no customer";
    } else if (CustomerAccount(*owner) != check.account) {
      check.problem = "party id \"" + check.party + "\" belongs to customer \"" + *owner + "\", not to account " +
                      check.account;
    }
  }
  return check;
}

}  // namespace varlo::central
