/*
 * Subscribes to every customer's online announcements and to the discover replies for one unique
 * token, sends one discover, and collects messages until the wait runs out. The first announcement
 * for each party id is kept with its type, its version and what CheckEvent found against the party
 * map, while replies are only counted per customer. The report lists each party of the map as
 * answered or not, then the announced parties that the map lacks or holds for another customer.
 * The return value is the number of the map's parties that were not heard.
 */
#include "fleet.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <set>

#include "event_check.hpp"
#include "subjects.hpp"

namespace varlo::rpc {

namespace {

using Clock = std::chrono::steady_clock;

// What the first announcement for a party carried, with `ms` measured from just before the
// discover was sent.
struct Heard {
  std::string customer, type, version, problem;
  double ms = 0;
};

std::string uniqueToken() {
  natsInbox* inbox = nullptr;
  // If no inbox can be made, every run shares the token "fleet".
  if (natsInbox_Create(&inbox) != NATS_OK || inbox == nullptr) return "fleet";
  const std::string_view text(inbox);
  // The last dot-separated part of a fresh inbox serves as this run's unique token.
  std::string unique(text.substr(text.rfind('.') + 1));
  natsInbox_Destroy(inbox);
  return unique;
}

std::string field(const nlohmann::json& body, const char* name) {
  return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "-";
}

}  // namespace

int Fleet(natsConnection* nc, const central::PartyMap& map, const std::string& centralDir,
          std::chrono::milliseconds wait, std::ostream& out) {
  natsSubscription *announcements = nullptr, *replies = nullptr;
  const std::string unique = uniqueToken();
  natsConnection_SubscribeSync(&announcements, nc, central::EventWildcard("endpoint.online").c_str());
  natsConnection_SubscribeSync(&replies, nc, central::DiscoverReplyWildcard(unique).c_str());
  // The flush registers both subscriptions with the server before the discover goes out, so that
  // fast answers are not lost.
  natsConnection_Flush(nc);
  const auto start = Clock::now();
  // The reply subject is "_DISCOVER.<unique>". The import mapping delivers replies as
  // "_DISCOVER.CUSTOMER_<c>.<unique>", which the wildcard above matches.
  natsConnection_PublishRequestString(nc, std::string(central::kDiscoverSubject).c_str(),
                                      (std::string(central::kDiscoverPrefix) + "." + unique).c_str(), "[]");
  natsConnection_Flush(nc);

  std::map<std::string, Heard> heard;  // by party id
  std::map<std::string, int> answers;  // discover replies by customer
  const auto deadline = start + wait;
  while (Clock::now() < deadline) {
    natsMsg* msg = nullptr;
    // Pending replies are drained without waiting. Only when none is pending does the loop wait up
    // to 20 ms for an announcement, so the deadline is checked at least that often.
    if (natsSubscription_NextMsg(&msg, replies, 0) == NATS_OK) {
      // A reply whose subject SenderOf cannot read is dropped without being counted.
      if (const auto sender = central::SenderOf(natsMsg_GetSubject(msg))) ++answers[sender->customer];
      natsMsg_Destroy(msg);
      continue;
    }
    if (natsSubscription_NextMsg(&msg, announcements, 20) != NATS_OK) continue;
    const std::string_view data(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
    const auto check = central::CheckEvent(natsMsg_GetSubject(msg), data, &map);
    // Only the first announcement per party is kept, and events that CheckEvent ties to no party
    // are ignored.
    if (!check.party.empty() && !heard.contains(check.party)) {
      // With exceptions off, a body that is not JSON parses to a discarded value, and `field` then
      // gives "-" for it.
      const auto body = nlohmann::json::parse(data, nullptr, false);
      heard[check.party] = Heard{check.customer, field(body, "type"), field(body, "version"), check.problem,
                                 std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
    }
    natsMsg_Destroy(msg);
  }
  natsSubscription_Destroy(announcements);
  natsSubscription_Destroy(replies);

  char line[512];
  std::snprintf(line, sizeof line, "%-20s %-36s %-10s %-10s %s\n", "CUSTOMER", "PARTY ID", "TYPE", "VERSION", "STATE");
  out << line;
  int missing = 0;
  // The map's instances, each answered or not.
  for (const auto& [customer, parties] : map.Customers()) {
    for (const auto& [party, hash] : parties) {
      const auto it = heard.find(party);
      // A party heard under a different customer counts as not answered here and is listed again
      // in the loop below.
      if (it != heard.end() && it->second.customer == customer) {
        std::snprintf(line, sizeof line, "%-20s %-36s %-10s %-10s answered in %.0f ms\n", customer.c_str(),
                      party.c_str(), it->second.type.c_str(), it->second.version.c_str(), it->second.ms);
      } else {
        ++missing;
        std::snprintf(line, sizeof line, "%-20s %-36s %-10s %-10s not answered\n", customer.c_str(), party.c_str(),
                      "-", "-");
      }
      out << line;
    }
  }
  // Instances the map does not hold (or holds for another customer).
  for (const auto& [party, h] : heard) {
    const auto* owner = map.Find(party);
    // Parties already reported as answered in the first loop are skipped.
    if (owner != nullptr && owner->customer == h.customer) continue;
    std::string state;
    if (owner == nullptr) {
      // The map does not hold this party yet, so the line shows the command that adds it for the
      // customer that announced it.
      state = "waiting: varlo-central party add " + centralDir + " " + h.customer + " " + party;
    } else {
      // The map gives this party to another customer, so CheckEvent's problem explains the
      // rejection.
      state = "REJECTED (" + h.problem + ")";
    }
    std::snprintf(line, sizeof line, "%-20s %-36s %-10s %-10s ", h.customer.c_str(), party.c_str(), h.type.c_str(),
                  h.version.c_str());
    out << line << state << "\n";
  }
  std::size_t replyCount = 0;
  for (const auto& [customer, n] : answers) replyCount += static_cast<std::size_t>(n);
  // "repl" plus "y" or "ies" spells the singular or plural.
  out << heard.size() << " instance(s) announced, " << replyCount << " discover repl"
      << (replyCount == 1 ? "y" : "ies") << ", " << missing << " of the map's party ids not answered\n";
  out.flush();
  return missing;
}

}  // namespace varlo::rpc
