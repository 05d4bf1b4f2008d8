/*
 * Reads the sender's customer from the subject and the party id from the JSON payload, then, given
 * a party map, stores in `problem` the first reason found for not trusting the message.
 */
#include "event_check.hpp"

#include <nlohmann/json.hpp>

#include "subjects.hpp"

namespace varlo::central {

EventCheck CheckEvent(std::string_view subject, std::string_view payload, const PartyMap* map) {
  EventCheck check;
  const auto sender = SenderOf(subject);
  if (sender) check.customer = sender->customer;
  const bool isEvent = sender && sender->kind != "discover";
  if (sender) {
    // An event names its party id at the top; a discover reply that says
    // which instance answers names it in its result.
    const auto body = nlohmann::json::parse(payload, nullptr, false);
    const char* field = sender->kind == "events.update" ? "endpoint_id" : "name";
    const auto* named = &body;
    if (!isEvent) named = body.is_object() && body.contains("result") ? &body["result"] : nullptr;
    if (named && named->is_object() && named->contains(field) && (*named)[field].is_string()) {
      check.party = (*named)[field];
    }
  }
  // Without a map the customer and party id come back with no problem set.
  if (map == nullptr) return check;

  if (!sender) {
    check.problem = "the subject names no customer (not sent through a customer account)";
  } else if (!map->HasCustomer(sender->customer)) {
    check.problem = "customer \"" + sender->customer + "\" is not in the party map";
  } else if (isEvent || !check.party.empty()) {
    if (check.party.empty()) {
      check.problem = "names no party id";
    } else if (const auto* owner = map->Find(check.party); owner == nullptr) {
      check.problem = "party id \"" + check.party + "\" belongs to no customer";
    } else if (owner->customer != sender->customer) {
      check.problem = "party id \"" + check.party + "\" belongs to customer \"" + owner->customer +
                      "\", not to customer \"" + sender->customer + "\"";
    }
  }
  return check;
}

}  // namespace varlo::central
