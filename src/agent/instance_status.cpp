#include "agent/instance_status.hpp"

#include <mutex>

namespace varlo::agent {
namespace {

using SystemClock = std::chrono::system_clock;

// Taken while the process starts (this file's statics are initialised
// before main runs, as the getters below are linked in).
const SystemClock::time_point startWall = SystemClock::now();
const std::chrono::steady_clock::time_point startSteady = std::chrono::steady_clock::now();

// An error text is kept to this many bytes: a database's message can quote
// a long statement.
constexpr std::size_t kMostErrorBytes = 1000;

struct Statuses {
  std::mutex mu;
  std::vector<InstanceStatus> entries;  // few: one per configured instance
};

Statuses& statuses() {
  static auto* s = new Statuses();  // reported into while the process ends
  return *s;
}

// The entry of `partyID`, made when missing; under the lock.
InstanceStatus& entryOf(Statuses& s, const std::string& partyID) {
  for (auto& entry : s.entries) {
    if (entry.partyID == partyID) return entry;
  }
  InstanceStatus& made = s.entries.emplace_back();
  made.partyID = partyID;
  made.since = SystemClock::now();
  return made;
}

// The text cut to kMostErrorBytes without splitting a UTF-8 sequence.
std::string kept(std::string_view error) {
  if (error.size() <= kMostErrorBytes) return std::string(error);
  std::size_t end = kMostErrorBytes;
  while (end > 0 && (static_cast<unsigned char>(error[end]) & 0xC0) == 0x80) --end;
  return std::string(error.substr(0, end)) + "\u2026";
}

void setError(InstanceStatus& entry, std::string_view error) {
  if (error.empty()) return;
  entry.lastError = kept(error);
  entry.lastErrorAt = SystemClock::now();
}

void setOnline(InstanceStatus& entry, bool online) {
  if (entry.online == online) return;
  entry.online = online;
  entry.since = SystemClock::now();
}

}  // namespace

std::optional<InstanceStatus> InstanceStatusOf(const std::string& partyID) {
  auto& s = statuses();
  std::lock_guard lock(s.mu);
  for (const auto& entry : s.entries) {
    if (entry.partyID == partyID) return entry;
  }
  return std::nullopt;
}

std::vector<InstanceStatus> InstanceStatuses() {
  auto& s = statuses();
  std::lock_guard lock(s.mu);
  return s.entries;
}

std::chrono::system_clock::time_point ProcessStartTime() { return startWall; }

std::chrono::seconds ProcessUptime() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startSteady);
}

void NoteOnline(const std::string& partyID) {
  auto& s = statuses();
  std::lock_guard lock(s.mu);
  setOnline(entryOf(s, partyID), true);
}

void NoteOffline(const std::string& partyID, std::string_view error) {
  auto& s = statuses();
  std::lock_guard lock(s.mu);
  InstanceStatus& entry = entryOf(s, partyID);
  setOnline(entry, false);
  setError(entry, error);
}

void NoteConnectionLost(const std::string& partyID, std::string_view error) {
  auto& s = statuses();
  std::lock_guard lock(s.mu);
  InstanceStatus& entry = entryOf(s, partyID);
  if (entry.online) setError(entry, error);
  setOnline(entry, false);
}

void NoteError(const std::string& partyID, std::string_view error) {
  auto& s = statuses();
  std::lock_guard lock(s.mu);
  setError(entryOf(s, partyID), error);
}

void NoteDatabaseReached(const std::string& partyID) {
  auto& s = statuses();
  std::lock_guard lock(s.mu);
  entryOf(s, partyID).databaseReachable = true;
}

void NoteDatabaseUnreachable(const std::string& partyID, std::string_view error) {
  auto& s = statuses();
  std::lock_guard lock(s.mu);
  InstanceStatus& entry = entryOf(s, partyID);
  entry.databaseReachable = false;
  setError(entry, error);
}

void ResetInstanceStatuses() {
  auto& s = statuses();
  std::lock_guard lock(s.mu);
  s.entries.clear();
}

}  // namespace varlo::agent
