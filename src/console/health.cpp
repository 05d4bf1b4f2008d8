// The health probe: one JSON document from the stored instances and the
// process's own record of them.
#include "console/health.hpp"

#include <mutex>
#include <optional>

#include "agent/version.hpp"
#include "codec/json_writer.hpp"
#include "ui/server/app.hpp"

namespace varlo::console {

namespace {

// Only the running status counts as enabled; any other stored value, including an empty one, is
// treated as disabled.
bool enabled(const config::TInstance& instance) { return instance.Status == config::kStatusRunning; }

// Linear search for the first status with this party id; null when the process has no record of
// the instance, which callers treat as offline with nothing else known.
const agent::InstanceStatus* statusOf(const std::vector<agent::InstanceStatus>& known, const std::string& partyID) {
  for (const auto& status : known) {
    if (status.partyID == partyID) return &status;
  }
  return nullptr;
}

// Splits the time since the epoch into whole seconds and non-negative nanoseconds. For a time
// before the epoch, -1,500,000,000 ns first gives -1 s and -500,000,000 ns; the correction turns
// that into -2 s plus 500,000,000 ns.
codec::Time timeOf(std::chrono::system_clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return codec::Time{seconds, static_cast<std::uint32_t>(nanos), 0};
}

// When the writer does not accept the timestamp, null is written in its place so the key already
// written still gets a value.
void writeTime(codec::JsonWriter& w, std::chrono::system_clock::time_point at) {
  if (!w.Timestamp(timeOf(at))) w.Null();
}

// HEAD gets the same status and headers as GET, including the 503 of a bad state, but no body; the
// document is built either way.
void serve(ui::Request& request, ui::Response& response) {
  HealthAnswer answer = Health();
  response.status = answer.status;
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
  // A probe reads the state of now, never a stored copy.
  response.SetHeader("Cache-Control", "no-store");
  if (request.method == "GET") response.Write(answer.json);
}

}  // namespace

// Disabled instances are skipped entirely. With two enabled instances, one online and one with no
// record, the result is "degraded"; with both offline it is "failing".
const char* OverallHealth(const std::vector<config::TInstance>& stored,
                          const std::vector<agent::InstanceStatus>& known) {
  int expected = 0;
  int online = 0;
  bool impaired = false;
  for (const auto& instance : stored) {
    if (!enabled(instance)) continue;
    ++expected;
    const agent::InstanceStatus* status = statusOf(known, instance.PartyID);
    if (status != nullptr && status->online) {
      ++online;
    } else {
      impaired = true;
    }
    // The optional reachability compares equal to false only when a check ran and failed; an
    // unknown value does not impair.
    if (status != nullptr && status->databaseReachable == false) impaired = true;
  }
  if (expected > 0 && online == 0) return "failing";
  return impaired ? "degraded" : "ok";
}

HealthAnswer Health() {
  // The record in memory: the console rereads the file on every change it
  // makes, so it is as fresh as the console's own view.
  const std::vector<config::TInstance> stored = config::StorageSnapshot().Instances;
  // Both lists are taken once, so the overall verdict and the per-instance entries describe the
  // same moment.
  const std::vector<agent::InstanceStatus> known = agent::InstanceStatuses();
  const std::string overall = OverallHealth(stored, known);

  HealthAnswer answer;
  // Only "ok" yields 200, so monitors that look at the code alone treat "degraded" as down.
  answer.status = overall == "ok" ? 200 : 503;
  codec::JsonWriter w(answer.json);
  w.BeginObject();
  w.Key("status");
  w.String(overall);
  w.Key("version");
  w.String(agent::BuildVersion());
  w.Key("started_at");
  writeTime(w, agent::ProcessStartTime());
  w.Key("uptime_seconds");
  w.Integer(agent::ProcessUptime().count());
  w.Key("instances");
  w.BeginArray();
  // Lists every stored instance, disabled ones too, each with its own enabled flag.
  for (const auto& instance : stored) {
    const agent::InstanceStatus* status = statusOf(known, instance.PartyID);
    w.BeginObject();
    w.Key("party_id");
    w.String(instance.PartyID);
    w.Key("type");
    w.String(instance.Type);
    w.Key("enabled");
    w.Bool(enabled(instance));
    w.Key("online");
    w.Bool(status != nullptr && status->online);
    w.Key("database_reachable");
    // Null means no reachability has been recorded, which is not the same as unreachable.
    if (status != nullptr && status->databaseReachable) {
      w.Bool(*status->databaseReachable);
    } else {
      w.Null();
    }
    w.Key("last_error");
    if (status != nullptr && !status->lastError.empty()) {
      w.String(status->lastError);
    } else {
      w.Null();
    }
    w.Key("last_error_at");
    if (status != nullptr && status->lastErrorAt) {
      writeTime(w, *status->lastErrorAt);
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return answer;
}

// Registration happens under the routes mutex.
void MountHealth(ui::App& app) {
  std::unique_lock lock(app.customRoutesMu);
  for (const char* method : {"GET", "HEAD"}) app.customRoutes.push_back({method, "/health", serve});
}

}  // namespace varlo::console
