#pragma once
// What the central server did with an instance: its last remote calls and,
// per method since the process started, the number of calls and errors and
// the median and 99th-percentile durations. Kept in memory only and bounded:
// a ring of the last kCapacity calls whose texts are cut when recorded, and
// per method a histogram of durations in log-spaced buckets instead of the
// samples. Recording takes one short lock and, once the ring has gone round,
// allocates nothing.
//
// A call's query text can hold anything the central server sent, passwords
// included: it is kept here for the console's administrators and never
// written to the log.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::agent {

// One remote call as the activity screen shows it.
struct CallRecord {
  std::chrono::system_clock::time_point at;  // when the call began
  std::string method;
  std::string query;      // the start of the query of an SQL method, else empty
  bool queryCut = false;  // the query was longer than what is kept
  std::chrono::nanoseconds duration{0};
  std::optional<std::uint64_t> rows;        // when the method reports rows
  std::optional<std::uint64_t> replyBytes;  // nullopt: no reply was sent
  bool ok = true;
  std::string error;  // the error text when not ok
  // For a call this computer's policy refused: the rule that refused it.
  std::string rule;
  // How many calls the line stands for: past kRefusalsPerMinute refusals of
  // one method in a minute, the further ones are merged into one line.
  std::uint64_t count = 1;
};

// What a caller hands to Record: views, copied (and cut) by Record.
struct CallFacts {
  std::chrono::system_clock::time_point at;
  std::string_view method;
  std::string_view query;
  std::chrono::nanoseconds duration{0};
  std::optional<std::uint64_t> rows;
  std::optional<std::uint64_t> replyBytes;
  bool ok = true;
  std::string_view error;
  // Set for a call the policy refused (nothing of it ran).
  std::string_view rule;
};

struct MethodStats {
  std::string method;
  std::uint64_t calls = 0;
  std::uint64_t errors = 0;
  std::chrono::nanoseconds median{0};
  std::chrono::nanoseconds p99{0};
};

// Durations counted in buckets that are exact below 8 ns and, above, split
// every power of two into 8 equal parts: a quantile read from it lies within
// 1/16 of the sample it stands for (the bucket's middle is reported, held
// within the smallest and largest sample seen). Durations from 2^44 ns
// (about 4.9 hours) on share the last bucket.
class DurationHistogram {
 public:
  static constexpr int kSubBits = 3;
  static constexpr int kTopExponent = 44;
  static constexpr std::size_t kSub = std::size_t{1} << kSubBits;
  // The exact ones, 8 per power of two from 2^3 to 2^43, and the last.
  static constexpr std::size_t kBuckets = kSub + (kTopExponent - kSubBits) * kSub + 1;

  void Add(std::chrono::nanoseconds duration);
  std::uint64_t Count() const { return count_; }
  // The nearest-rank quantile: the smallest sample that at least the share
  // `q` (0 < q <= 1) of the samples do not exceed, as the middle of its
  // bucket. Zero when empty.
  std::chrono::nanoseconds Quantile(double q) const;

  static std::size_t BucketOf(std::uint64_t ns);
  // The bucket's samples are in [lower, upper).
  static std::uint64_t BucketLower(std::size_t bucket);
  static std::uint64_t BucketUpper(std::size_t bucket);

 private:
  std::array<std::uint32_t, kBuckets> counts_{};
  std::uint64_t count_ = 0;
  std::uint64_t min_ = UINT64_MAX;
  std::uint64_t max_ = 0;
};

// The first `chars` characters (code points) of `text`: never ends inside a
// UTF-8 sequence. Bytes that are not UTF-8 count as characters of their own.
std::string_view FirstChars(std::string_view text, std::size_t chars);

class ActivityLog {
 public:
  static constexpr std::size_t kCapacity = 200;
  static constexpr std::size_t kQueryChars = 200;
  static constexpr std::size_t kErrorChars = 300;
  // Methods with statistics; calls of further methods are only in the ring.
  static constexpr std::size_t kMostMethods = 32;
  // Refusals of one method recorded one line each within a minute; the
  // further ones of that minute share one counted line.
  static constexpr std::uint64_t kRefusalsPerMinute = 60;

  ActivityLog();
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  void Record(const CallFacts& call);
  // A call of an earlier run (read back from the audit trail): kept among the
  // recent calls, oldest handed first, but not counted in the statistics,
  // which are this process's own.
  void Restore(const CallFacts& call);
  // The calls kept, newest first.
  std::vector<CallRecord> Recent() const;
  // Per method, by name.
  std::vector<MethodStats> Stats() const;

 private:
  struct Method;
  // Under mu_: copies the call into the ring's next slot; returns its
  // number.
  std::uint64_t keep(const CallFacts& call);
  mutable std::mutex mu_;
  std::vector<CallRecord> ring_;  // grows to kCapacity, then is written round
  std::size_t next_ = 0;          // the slot the next call goes to once full
  std::vector<std::unique_ptr<Method>> methods_;
  // Per slot of the ring, the number of the record it holds.
  std::vector<std::uint64_t> numbers_;
  std::uint64_t recorded_ = 0;
  // Whether `call` was merged into its method's counted line of refusals.
  bool mergeRefusal(Method& method, const CallFacts& call);
  // Counts the call in its method's figures, made on first use.
  Method* methodFor(std::string_view name);
};

// The process-wide log of an instance, made on first use; the same log for
// every endpoint the process makes for that party id.
std::shared_ptr<ActivityLog> ActivityFor(const std::string& partyID);
// The log of an instance, or null when no call was ever set up for it.
std::shared_ptr<ActivityLog> FindActivity(const std::string& partyID);

}  // namespace varlo::agent
