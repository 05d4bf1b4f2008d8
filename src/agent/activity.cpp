/*
 * Keeps a bounded in-memory log of remote calls for each instance. Record takes mu_ once:
 * methodFor feeds the method's histogram and error count, mergeRefusal may fold a refusal into an
 * earlier counted line, and otherwise keep copies the trimmed call into the ring and numbers it.
 * Restore goes straight to keep, so calls of an earlier run fill the ring but never the
 * statistics. ActivityFor and FindActivity share each instance's log through a process-wide map
 * keyed by party id.
 */
#include "agent/activity.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

namespace varlo::agent {

// Below 8 each value is its own bucket; above that, the three bits under the top bit pick one of 8
// parts of the power of two. For 100 ns: bit width 7, exponent 6, shift 3, (100 >> 3) & 7 = 4, so
// the bucket is 8 + 3*8 + 4 = 36, which BucketLower and BucketUpper give as [96, 104).
std::size_t DurationHistogram::BucketOf(std::uint64_t ns) {
  if (ns < kSub) return static_cast<std::size_t>(ns);
  const int exponent = std::bit_width(ns) - 1;  // >= kSubBits
  if (exponent >= kTopExponent) return kBuckets - 1;
  const int shift = exponent - kSubBits;
  const std::size_t sub = static_cast<std::size_t>(ns >> shift) & (kSub - 1);
  return kSub + static_cast<std::size_t>(shift) * kSub + sub;
}

std::uint64_t DurationHistogram::BucketLower(std::size_t bucket) {
  if (bucket < kSub) return bucket;
  if (bucket >= kBuckets - 1) return std::uint64_t{1} << kTopExponent;
  const std::size_t k = bucket - kSub;
  const std::size_t shift = k / kSub;
  return static_cast<std::uint64_t>(kSub + k % kSub) << shift;
}

std::uint64_t DurationHistogram::BucketUpper(std::size_t bucket) {
  if (bucket < kSub) return bucket + 1;
  if (bucket >= kBuckets - 1) return UINT64_MAX;
  const std::size_t k = bucket - kSub;
  const std::size_t shift = k / kSub;
  return static_cast<std::uint64_t>(kSub + k % kSub + 1) << shift;
}

void DurationHistogram::Add(std::chrono::nanoseconds duration) {
  // A negative duration is counted as 0 ns, so it lands in bucket 0 and can pull min_ down to 0.
  const std::uint64_t ns = duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
  ++counts_[BucketOf(ns)];
  ++count_;
  min_ = std::min(min_, ns);
  max_ = std::max(max_, ns);
}

std::chrono::nanoseconds DurationHistogram::Quantile(double q) const {
  if (count_ == 0) return std::chrono::nanoseconds(0);
  // Nearest rank, at least 1 so that q = 0 picks the smallest sample: 10 samples at q = 0.99 give
  // ceil(9.9) = 10, the largest. The rank never exceeds count_, so the scan always stops inside
  // the array.
  const double wanted = std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(count_));
  const std::uint64_t rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wanted));
  std::uint64_t seen = 0;
  std::size_t bucket = 0;
  for (; bucket < kBuckets; ++bucket) {
    seen += counts_[bucket];
    if (seen >= rank) break;
  }
  const std::uint64_t lower = BucketLower(bucket);
  const std::uint64_t upper = BucketUpper(bucket);
  // Holding the middle to the observed range means a single sample of 97 ns reports 97, not its
  // bucket's middle of 100.
  const std::uint64_t middle = lower + (upper - lower) / 2;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::clamp(middle, min_, max_)));
}

std::string_view FirstChars(std::string_view text, std::size_t chars) {
  // Never more characters than bytes.
  if (text.size() <= chars) return text;
  std::size_t count = 0;
  int open = 0;  // continuation bytes the last lead byte still calls for
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A continuation byte belongs to the previous character only while its lead byte still expects
    // one. For "aéb" (61 C3 A9 62) with chars 2: a and C3 are counted, A9 is absorbed, and at b
    // the first three bytes are returned.
    if ((byte & 0xC0) == 0x80 && open > 0) {
      --open;
      continue;
    }
    // Any other byte starts a character: one that is not UTF-8 is one of its own.
    if (count == chars) return text.substr(0, i);
    ++count;
    open = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
  }
  return text;
}

// One method's figures. Its histogram is a few kilobytes: made when the
// method is first called.
struct ActivityLog::Method {
  std::string name;
  std::uint64_t errors = 0;
  DurationHistogram durations;
  // The refusals of the current minute, and the record number of the line
  // that counts those past the limit (0: none yet).
  std::chrono::system_clock::time_point refusalMinute{};
  std::uint64_t refusalsThisMinute = 0;
  std::uint64_t mergedLine = 0;
};

ActivityLog::Method* ActivityLog::methodFor(std::string_view name) {
  for (const auto& m : methods_) {
    if (m->name == name) return m.get();
  }
  // Past kMostMethods names the result is null, and Record then skips the statistics and refusal
  // merging for that call, which still gets its own ring line.
  if (methods_.size() >= kMostMethods) return nullptr;
  Method* method = methods_.emplace_back(std::make_unique<Method>()).get();
  method->name = std::string(name);
  return method;
}

bool ActivityLog::mergeRefusal(Method& method, const CallFacts& call) {
  // The minute is a window opened by the first refusal after the previous window closed, not a
  // clock minute; a time before the window's start, as after a clock change, also opens a new one.
  if (call.at - method.refusalMinute >= std::chrono::minutes(1) || call.at < method.refusalMinute) {
    method.refusalMinute = call.at;
    method.refusalsThisMinute = 0;
    method.mergedLine = 0;
  }
  ++method.refusalsThisMinute;
  // The first 60 refusals of a window get their own lines. The 61st also gets one, because
  // mergedLine is still 0, and Record marks it as the merged line. From the 62nd on, each refusal
  // only raises that line's count and time.
  if (method.refusalsThisMinute <= kRefusalsPerMinute || method.mergedLine == 0) return false;
  for (std::size_t i = 0; i < ring_.size(); ++i) {
    if (numbers_[i] != method.mergedLine) continue;
    ring_[i].count += 1;
    ring_[i].at = call.at;
    return true;
  }
  return false;  // the line has gone round the ring: a new one is started
}

ActivityLog::ActivityLog() = default;
ActivityLog::~ActivityLog() = default;

void ActivityLog::Restore(const CallFacts& call) {
  std::lock_guard lock(mu_);
  (void)keep(call);
}

void ActivityLog::Record(const CallFacts& call) {
  std::lock_guard lock(mu_);
  Method* method = methodFor(call.method);
  if (method != nullptr) {
    method->durations.Add(call.duration);
    if (!call.ok) ++method->errors;
  }
  const bool refused = !call.rule.empty();
  if (refused && method != nullptr && mergeRefusal(*method, call)) return;
  const std::uint64_t number = keep(call);
  if (refused && method != nullptr && method->refusalsThisMinute > kRefusalsPerMinute) method->mergedLine = number;
}

std::uint64_t ActivityLog::keep(const CallFacts& call) {
  const std::string_view query = FirstChars(call.query, kQueryChars);
  const std::string_view error = FirstChars(call.error, kErrorChars);
  CallRecord* slot;
  // Numbers start at 1, so a mergedLine of 0 can mean no line.
  const std::uint64_t number = ++recorded_;
  // While the ring fills, slots are appended and next_ stays 0, so the first overwrite hits slot
  // 0, which is the oldest.
  if (ring_.size() < kCapacity) {
    slot = &ring_.emplace_back();
    numbers_.push_back(number);
  } else {
    numbers_[next_] = number;
    slot = &ring_[next_];
    next_ = (next_ + 1) % kCapacity;
  }
  // Assigning into a slot's strings reuses their buffers.
  slot->at = call.at;
  slot->method.assign(call.method);
  slot->query.assign(query);
  slot->queryCut = query.size() < call.query.size();
  slot->duration = call.duration;
  slot->rows = call.rows;
  slot->replyBytes = call.replyBytes;
  slot->ok = call.ok;
  slot->error.assign(error);
  slot->rule.assign(call.rule);
  slot->count = 1;
  return number;
}

std::vector<CallRecord> ActivityLog::Recent() const {
  std::lock_guard lock(mu_);
  std::vector<CallRecord> out;
  out.reserve(ring_.size());
  // Before the ring is full the newest is the last; afterwards the one
  // before `next_`.
  const std::size_t newest = ring_.size() < kCapacity ? ring_.size() : next_ + kCapacity;
  // Adding kCapacity keeps the index from going negative. With next_ = 5 the walk reads slots 4,
  // 3, 2, 1, 0, 199 and so on down to 5.
  for (std::size_t i = 0; i < ring_.size(); ++i) out.push_back(ring_[(newest - 1 - i) % ring_.size()]);
  return out;
}

std::vector<MethodStats> ActivityLog::Stats() const {
  std::vector<MethodStats> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& m : methods_) {
      out.push_back(MethodStats{m->name, m->durations.Count(), m->errors, m->durations.Quantile(0.5),
                                m->durations.Quantile(0.99)});
    }
  }
  std::sort(out.begin(), out.end(), [](const MethodStats& a, const MethodStats& b) { return a.method < b.method; });
  return out;
}

namespace {

struct Logs {
  std::mutex mu;
  // The transparent comparator allows lookups by any string-like key. Nothing here erases an
  // entry, so each instance's log lasts for the whole process.
  std::map<std::string, std::shared_ptr<ActivityLog>, std::less<>> byParty;
};

Logs& logs() {
  static auto* l = new Logs();  // calls may still be recorded while the process ends
  return *l;
}

}  // namespace

std::shared_ptr<ActivityLog> ActivityFor(const std::string& partyID) {
  auto& l = logs();
  std::lock_guard lock(l.mu);
  auto& log = l.byParty[partyID];
  if (!log) log = std::make_shared<ActivityLog>();
  return log;
}

std::shared_ptr<ActivityLog> FindActivity(const std::string& partyID) {
  auto& l = logs();
  std::lock_guard lock(l.mu);
  const auto it = l.byParty.find(partyID);
  // Unlike ActivityFor, this never creates an entry.
  return it == l.byParty.end() ? nullptr : it->second;
}

}  // namespace varlo::agent
