#pragma once
// The audit trail: an append-only chain of records in day files of the
// agent's private folder. Records are group-committed by a writer thread of
// the trail's own (written and made durable within `flushInterval` of being
// added, off the caller's path); a record that must be on the disk before
// the caller goes on ("sql.exec" about to send its statement) is written and
// synced by the caller itself.
//
// At opening the trail takes up the chain where the last run left it: a
// record cut off by a crash is dropped (and said so), and when the last run
// did not close the trail a record says that the agent had stopped, naming
// the statements that had started without an end.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/audit/audit_record.hpp"
#include "agent/audit/retention.hpp"
#include "base/result.hpp"
#include "platform/private_files.hpp"

namespace varlo::agent::audit {

struct TrailOptions {
  std::filesystem::path folder;
  Retention retention;
  // How long a group-committed record may wait before it is on the disk.
  std::chrono::milliseconds flushInterval{1000};
  // The time of the records and of retention; the system clock when unset.
  std::function<std::chrono::system_clock::time_point()> clock;
  // What the "agent.start" record says (the build's version, for example).
  std::string startDetail;
};

// The file "head.json" in the folder: the last record the trail had made
// durable, so that records cut off the end of the newest day are missed.
struct TrailHead {
  std::uint64_t seq = 0;
  std::string hash;
  std::string file;
  std::uint64_t line = 0;
};
inline constexpr const char* kHeadFileName = "head.json";
[[nodiscard]] Result<TrailHead> ReadTrailHead(const std::filesystem::path& folder);

class AuditTrail {
 public:
  [[nodiscard]] static Result<std::unique_ptr<AuditTrail>> Open(TrailOptions options);
  ~AuditTrail();
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;

  // Queues `record` (its time set now when unset); never blocks on the disk.
  void Add(AuditRecord record);
  // Writes `record` after every record queued before it and returns once it
  // is on the disk, with its sequence number.
  [[nodiscard]] Result<std::uint64_t> AddDurable(AuditRecord record);
  // Returns once every record added so far is on the disk.
  void Flush();
  // Takes effect at the next check (at once when the size is now exceeded).
  void SetRetention(const Retention& retention);
  Retention retention() const;
  // Runs retention now (done by itself at opening, at each new day and when
  // the size is exceeded).
  void PurgeNow();
  // Records "agent.stop", writes everything and ends the writer. Further
  // records are dropped. A second call does nothing.
  void Close();

  const std::filesystem::path& folder() const { return options_.folder; }
  // The last write failure, empty when the last write succeeded.
  std::string lastFailure() const;

 private:
  explicit AuditTrail(TrailOptions options);
  std::chrono::system_clock::time_point now() const;
  [[nodiscard]] Status recover();
  void writerLoop(std::stop_token stop);
  // Under chainMu_: chains and appends the records; the files written go
  // to `touched`.
  [[nodiscard]] Status writeChained(std::deque<AuditRecord>& records,
                                    std::vector<std::shared_ptr<platform::DurableAppender>>& touched);
  [[nodiscard]] Status syncAll(const std::vector<std::shared_ptr<platform::DurableAppender>>& touched);
  void writeHead();
  void noteFailure(const Status& st);
  // Takes what is queued, marking a batch in flight.
  std::deque<AuditRecord> takeQueued();
  void batchDone();

  TrailOptions options_;

  // Records waiting for the writer.
  mutable std::mutex queueMu_;
  std::condition_variable_any queueCv_;
  std::deque<AuditRecord> queue_;
  std::condition_variable_any doneCv_;
  int writing_ = 0;
  bool stopped_ = false;  // batches taken from the queue and not yet on the disk
  bool closed_ = false;
  bool purgeWanted_ = false;
  bool flushWanted_ = false;

  // The chain's end and the file being appended to.
  std::mutex chainMu_;
  std::uint64_t lastSeq_ = 0;
  std::string lastHash_;
  std::shared_ptr<platform::DurableAppender> current_;
  Day currentDay_{};
  std::uint64_t currentLines_ = 0;
  std::uintmax_t totalBytes_ = 0;
  std::chrono::steady_clock::time_point nextSizeCheck_{};

  mutable std::mutex stateMu_;
  std::string lastFailure_;
  Retention retention_;
  std::chrono::steady_clock::time_point lastHead_{};
  std::mutex purgeMu_;

  std::jthread writer_;
};

}  // namespace varlo::agent::audit
