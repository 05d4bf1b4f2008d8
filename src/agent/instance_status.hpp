#pragma once
// What this process knows of each instance it worked with, kept in memory
// for the console: whether the instance's endpoint is online here, the last
// failure met on its behalf (its start, its messaging connection, its
// database), and whether its database was reachable at the last attempt to
// connect to it. The places that meet these events report them here; the
// readers take snapshots. Nothing here touches the network.
//
// An instance the process never tried to start or connect to has no entry.
// Entries are kept by party id and never removed.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::agent {

struct InstanceStatus {
  std::string partyID;
  // Its endpoint is connected to the messaging server in this process.
  bool online = false;
  // When `online` last changed; the time of the entry's creation before that.
  std::chrono::system_clock::time_point since;
  // The most recent failure, kept after later successes (the flags above
  // and below tell the present); empty when there was none.
  std::string lastError;
  std::optional<std::chrono::system_clock::time_point> lastErrorAt;
  // Whether the last attempt to connect to its database succeeded;
  // nullopt before the first attempt.
  std::optional<bool> databaseReachable;
};

// A copy of one instance's entry, or nullopt when the process has none.
std::optional<InstanceStatus> InstanceStatusOf(const std::string& partyID);
// Copies of every entry, in the order they were made.
std::vector<InstanceStatus> InstanceStatuses();

// When the process started (wall clock), and how long it has run since
// (steady clock: unaffected by changes of the wall clock).
std::chrono::system_clock::time_point ProcessStartTime();
std::chrono::seconds ProcessUptime();

// Reporting. Each call makes the entry when it is missing.
// The endpoint is connected (a start, a restored or new connection).
void NoteOnline(const std::string& partyID);
// The endpoint is not connected; `error` (when not empty) becomes the last
// error: a failed start, a lost or closed connection.
void NoteOffline(const std::string& partyID, std::string_view error = {});
// The messaging connection was lost: offline, and `error` becomes the last
// error unless the instance was offline already (the messaging client may
// report a failing reconnection, which says more, before the loss itself).
void NoteConnectionLost(const std::string& partyID, std::string_view error);
// A failure that changes neither flag (a statement the database refused,
// a failing reconnection attempt).
void NoteError(const std::string& partyID, std::string_view error);
// The outcome of an attempt to connect to the database: reachable, or not
// with the reason (which becomes the last error).
void NoteDatabaseReached(const std::string& partyID);
void NoteDatabaseUnreachable(const std::string& partyID, std::string_view error);

// Forgets every entry (for tests).
void ResetInstanceStatuses();

}  // namespace varlo::agent
