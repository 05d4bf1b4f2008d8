// The record of the central server's calls: the ring of the last calls, the
// cut of long texts, and the durations' histogram and quantiles.
#include "agent/activity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/utf8.hpp"

namespace varlo::agent {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::microseconds;
using std::chrono::seconds;

// Builds facts stamped with the current wall clock. A failed call gets a fixed error text, which
// later tests compare against.
CallFacts call(std::string_view method, std::chrono::nanoseconds duration, bool ok = true) {
  CallFacts facts;
  facts.at = std::chrono::system_clock::now();
  facts.method = method;
  facts.duration = duration;
  facts.ok = ok;
  if (!ok) facts.error = "query failed: boom";
  return facts;
}

TEST(ActivityRing, KeepsTheLastCallsNewestFirst) {
  struct Case {
    int recorded;
  };
  // Zero calls must give an empty ring. Counts above kCapacity check that the oldest calls are
  // dropped while the newest stay.
  for (const Case c : {Case{0}, Case{1}, Case{199}, Case{200}, Case{201}, Case{450}}) {
    ActivityLog log;
    for (int i = 0; i < c.recorded; ++i) {
      CallFacts facts = call("sql.many", nanoseconds(1000));
      facts.rows = static_cast<std::uint64_t>(i);  // numbers the calls
      log.Record(facts);
    }
    const auto recent = log.Recent();
    // The ring holds every call until kCapacity is reached, and exactly kCapacity after that.
    const int kept = std::min(c.recorded, static_cast<int>(ActivityLog::kCapacity));
    ASSERT_EQ(recent.size(), static_cast<std::size_t>(kept)) << c.recorded;
    for (int i = 0; i < kept; ++i) {
      // Position i holds call number recorded-1-i. For example, with 3 calls recorded, positions
      // 0, 1 and 2 hold rows 2, 1 and 0.
      ASSERT_EQ(recent[static_cast<std::size_t>(i)].rows, static_cast<std::uint64_t>(c.recorded - 1 - i))
          << c.recorded << " calls, position " << i;
    }
  }
}

TEST(ActivityRing, RecordsWhatTheCallerSaw) {
  ActivityLog log;
  CallFacts facts = call("sql.exec", milliseconds(12), false);
  facts.query = "UPDATE ##.dbo.T SET x = 1";
  facts.replyBytes = 57;
  log.Record(facts);
  log.Record(call("endpoint.status", microseconds(300)));
  const auto recent = log.Recent();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].method, "endpoint.status");
  EXPECT_TRUE(recent[0].ok);
  // call() never sets replyBytes, so the record keeps it absent rather than storing 0.
  EXPECT_FALSE(recent[0].replyBytes.has_value());
  const CallRecord& failed = recent[1];
  EXPECT_EQ(failed.method, "sql.exec");
  EXPECT_EQ(failed.query, "UPDATE ##.dbo.T SET x = 1");
  // The query is far below the cut length, so it is kept whole and not flagged as cut.
  EXPECT_FALSE(failed.queryCut);
  EXPECT_EQ(failed.duration, milliseconds(12));
  EXPECT_EQ(failed.replyBytes, 57u);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "query failed: boom");
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string joined(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

// Characters are counted, not bytes, and the cut never splits a UTF-8
// sequence, whatever the width of the characters around it.
TEST(ActivityText, TheCutKeepsWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  // The limit here is 200 characters. For example, 250 two-byte letters keep 200 letters, which is
  // 400 bytes. One 'x' plus three-byte signs keeps 199 signs. 199 'a's plus a two-byte letter
  // keeps the whole letter even though it ends at byte 201. 150 lone lead bytes plus 50 of the
  // "\xE2\x82" pairs make 200, so each incomplete pair counts as one character.
  const std::vector<Case> cases = {
      {"short", "SELECT 1", "SELECT 1"},
      {"exactly 200 ASCII", repeat("a", 200), repeat("a", 200)},
      {"201 ASCII", repeat("a", 201), repeat("a", 200)},
      {"two-byte letters", repeat("\xC4\x8D", 250), repeat("\xC4\x8D", 200)},  // č
      {"three-byte after one ASCII", joined({"x", repeat("\xE2\x82\xAC", 250)}), joined({"x", repeat("\xE2\x82\xAC", 199)})},  // €
      {"four-byte", repeat("\xF0\x9F\x98\x80", 201), repeat("\xF0\x9F\x98\x80", 200)},
      {"200 bytes ending inside a letter", joined({repeat("a", 199), "\xC4\x8D", repeat("b", 10)}),
       joined({repeat("a", 199), "\xC4\x8D"})},
      // Bytes that are not UTF-8 are characters of their own.
      {"continuation bytes that follow nothing", repeat("\x80", 1000), repeat("\x80", 200)},
      {"a letter's lead without its end", joined({repeat("\xC4", 150), repeat("\xE2\x82", 100)}),
       joined({repeat("\xC4", 150), repeat("\xE2\x82", 50)})},
  };
  for (const auto& c : cases) {
    ActivityLog log;
    CallFacts facts = call("sql.many", nanoseconds(1));
    facts.query = c.text;
    log.Record(facts);
    // at(0) is the only record, since each case starts from a new log.
    const CallRecord kept = log.Recent().at(0);
    EXPECT_EQ(kept.query, c.kept) << c.name;
    // The cut flag is set exactly when bytes were dropped, and never for text that already fits.
    EXPECT_EQ(kept.queryCut, c.kept.size() < c.text.size()) << c.name;
    // The whole-character check applies only to inputs that were valid UTF-8 to begin with.
    // FirstInvalidUtf8 returns the size when there is no invalid byte.
    if (codec::FirstInvalidUtf8(c.text) == c.text.size()) {
      EXPECT_EQ(codec::FirstInvalidUtf8(kept.query), kept.query.size()) << c.name << ": the cut split a character";
    }
  }
}

TEST(ActivityText, ErrorsAreCutToo) {
  ActivityLog log;
  // 400 two-byte letters. The expectation requires that kErrorChars is at most 400, so that the
  // cut actually happens.
  const std::string longError = repeat("\xC5\xBE", 400);  // ž
  CallFacts facts = call("sql.one", nanoseconds(1), false);
  facts.error = longError;
  log.Record(facts);
  EXPECT_EQ(log.Recent().at(0).error, repeat("\xC5\xBE", ActivityLog::kErrorChars));
}

TEST(DurationHistogram, EveryDurationLiesInItsBucket) {
  std::vector<std::uint64_t> values;
  // Every value from 0 to 4999, then values around each power 2^1 to 2^63: one below it, the power
  // itself, one above it, and a third above it. 2^63 plus a third of it still fits in 64 bits.
  for (std::uint64_t v = 0; v < 5000; ++v) values.push_back(v);
  for (std::uint64_t p = 1; p < 64; ++p) {
    const std::uint64_t power = std::uint64_t{1} << p;
    values.insert(values.end(), {power - 1, power, power + 1, power + power / 3});
  }
  std::size_t previous = 0;
  // Sorted so that bucket numbers can be checked never to decrease as the durations grow.
  std::sort(values.begin(), values.end());
  for (const std::uint64_t v : values) {
    const std::size_t bucket = DurationHistogram::BucketOf(v);
    ASSERT_LT(bucket, DurationHistogram::kBuckets) << v;
    ASSERT_GE(bucket, previous) << v << ": buckets follow the durations' order";
    previous = bucket;
    // A bucket's lower bound is inclusive and its upper bound is exclusive.
    ASSERT_LE(DurationHistogram::BucketLower(bucket), v) << v;
    // The last bucket's upper bound is not checked, so durations past its start can still fall
    // into it.
    if (bucket + 1 < DurationHistogram::kBuckets) {
      ASSERT_LT(v, DurationHistogram::BucketUpper(bucket)) << v;
      // A bucket is at most 1/8 of its lower bound wide.
      const std::uint64_t width = DurationHistogram::BucketUpper(bucket) - DurationHistogram::BucketLower(bucket);
      // The floor of 8 lets the smallest buckets be up to 1 ns wide. For example, a bucket
      // starting at 0 may span [0, 1), since 1*8 <= max(0, 8).
      ASSERT_LE(width * 8, std::max<std::uint64_t>(DurationHistogram::BucketLower(bucket), 8)) << v;
    }
  }
}

// The nearest-rank median and 99th percentile of a set of samples, read from
// the histogram: within 1/16 of the true sample.
TEST(DurationHistogram, MedianAndP99FromSamples) {
  struct Case {
    const char* name;
    std::vector<std::pair<nanoseconds, int>> samples;  // duration, how many
    nanoseconds median;
    nanoseconds p99;
  };
  // One sample for each whole millisecond from `from` to `to`, inclusive.
  auto steps = [](int from, int to) {
    std::vector<std::pair<nanoseconds, int>> out;
    for (int ms = from; ms <= to; ++ms) out.emplace_back(milliseconds(ms), 1);
    return out;
  };
  // Nearest rank takes the ceil(q*n)-th smallest sample. For 1 to 100 ms, the median is the 50th
  // sample (50 ms) and p99 the 99th (99 ms). With 99 samples of 1 µs and 1 of 1 s, the 99th is
  // still 1 µs. In "a tail", rank 990 of 1000 falls after the 980 samples of 10 ms, among the 300
  // ms ones.
  const std::vector<Case> cases = {
      {"one sample", {{milliseconds(5), 1}}, milliseconds(5), milliseconds(5)},
      {"1 to 100 ms", steps(1, 100), milliseconds(50), milliseconds(99)},
      {"1 to 1000 ms", steps(1, 1000), milliseconds(500), milliseconds(990)},
      {"one slow call in a hundred", {{microseconds(1), 99}, {seconds(1), 1}}, microseconds(1), microseconds(1)},
      {"two slow calls in a hundred", {{microseconds(800), 98}, {seconds(2), 2}}, microseconds(800), seconds(2)},
      {"a tail", {{milliseconds(10), 980}, {milliseconds(300), 15}, {seconds(4), 5}}, milliseconds(10),
       milliseconds(300)},
      {"longer than the last bucket's start", {{std::chrono::hours(6), 3}}, std::chrono::hours(6),
       std::chrono::hours(6)},
  };
  for (const auto& c : cases) {
    DurationHistogram h;
    for (const auto& [duration, times] : c.samples) {
      for (int i = 0; i < times; ++i) h.Add(duration);
    }
    for (const auto& [q, want] : {std::pair{0.5, c.median}, std::pair{0.99, c.p99}}) {
      const nanoseconds got = h.Quantile(q);
      // The tolerance is 1/16 of the wanted value in nanoseconds, rounded down. For example, 1 µs
      // allows 62 ns of error.
      const auto tolerance = want.count() / 16;
      EXPECT_LE(std::abs(got.count() - want.count()), tolerance)
          << c.name << ": quantile " << q << " is " << got.count() << " ns, not " << want.count() << " ns";
    }
  }
  // An empty histogram answers zero for any quantile.
  EXPECT_EQ(DurationHistogram().Quantile(0.5), nanoseconds(0));
}

TEST(ActivityStats, CountsCallsAndErrorsPerMethod) {
  ActivityLog log;
  // Durations cycle through 2, 3 and 4 ms, so the median is 3 ms and p99 is 4 ms. Every tenth call
  // (i = 0, 10, ...) fails, which gives 30 errors.
  for (int i = 0; i < 300; ++i) log.Record(call("sql.many", milliseconds(2 + i % 3), i % 10 != 0));
  for (int i = 0; i < 4; ++i) log.Record(call("endpoint.status", microseconds(500)));
  const auto stats = log.Stats();
  ASSERT_EQ(stats.size(), 2u);
  // endpoint.status was recorded last yet comes first, so the statistics are not ordered by first
  // appearance.
  EXPECT_EQ(stats[0].method, "endpoint.status");
  EXPECT_EQ(stats[0].calls, 4u);
  EXPECT_EQ(stats[0].errors, 0u);
  EXPECT_EQ(stats[0].median, microseconds(500));
  // Counted since the start, not only over the calls the ring still holds.
  EXPECT_EQ(stats[1].method, "sql.many");
  EXPECT_EQ(stats[1].calls, 300u);
  EXPECT_EQ(stats[1].errors, 30u);
  // Compared within 1/16, the same bound the histogram test allows.
  EXPECT_NEAR(static_cast<double>(stats[1].median.count()), 3e6, 3e6 / 16);
  EXPECT_NEAR(static_cast<double>(stats[1].p99.count()), 4e6, 4e6 / 16);
}

TEST(ActivityStats, MethodsBeyondTheLimitStayInTheRingOnly) {
  ActivityLog log;
  // kMostMethods + 1 distinct method names, "100" upwards, with one call each.
  for (std::size_t i = 0; i <= ActivityLog::kMostMethods; ++i) {
    const std::string name = std::to_string(i + 100);
    log.Record(call(name, nanoseconds(1)));
  }
  // The method past the limit gets no statistics entry, yet its call is still in the ring. This
  // requires kCapacity to exceed kMostMethods.
  EXPECT_EQ(log.Stats().size(), ActivityLog::kMostMethods);
  EXPECT_EQ(log.Recent().size(), ActivityLog::kMostMethods + 1);
}

TEST(ActivityLogs, OnePerPartyID) {
  // FindActivity does not create a log, while ActivityFor creates one on first use and returns the
  // same one after. The registry spans the process, so the party IDs use a prefix unique to this
  // test.
  EXPECT_EQ(FindActivity("activity-test-none"), nullptr);
  const auto made = ActivityFor("activity-test-a");
  EXPECT_EQ(ActivityFor("activity-test-a"), made);
  EXPECT_EQ(FindActivity("activity-test-a"), made);
  EXPECT_NE(ActivityFor("activity-test-b"), made);
}

}  // namespace
}  // namespace varlo::agent

namespace varlo::agent {
namespace {

// Takes an explicit time, so the test decides which minute each refusal falls in.
CallFacts refusedAt(std::string_view method, std::chrono::system_clock::time_point at) {
  CallFacts facts;
  facts.at = at;
  facts.method = method;
  facts.ok = false;
  facts.error = "refused by this computer's policy: sql.exec is not allowed on instance p (read only)";
  facts.rule = "read only";
  return facts;
}

// Refusals keep their rule; past the limit a minute, the further refusals of
// a method share one counted line, while other methods and the next minute
// start lines of their own. Every refusal is counted in the method's figures.
TEST(ActivityRefusals, PastTheLimitAMinuteTheyShareOneCountedLine) {
  ActivityLog log;
  // A whole number of hours after the epoch, so also a whole minute. The refusals 1 ms apart
  // therefore stay in one minute, and start + 1 min + 1 s lands in the next one.
  const auto start = std::chrono::system_clock::time_point(std::chrono::hours(1000));
  const std::uint64_t limit = ActivityLog::kRefusalsPerMinute;
  for (std::uint64_t i = 0; i < limit + 25; ++i) log.Record(refusedAt("sql.exec", start + std::chrono::milliseconds(i)));
  log.Record(refusedAt("sql.many", start + std::chrono::seconds(1)));
  auto recent = log.Recent();
  // kRefusalsPerMinute lines of their own, one counted line for the rest of the sql.exec refusals,
  // and one sql.many line.
  ASSERT_EQ(recent.size(), limit + 1 + 1);
  EXPECT_EQ(recent[0].method, "sql.many");
  EXPECT_EQ(recent[0].count, 1u);
  EXPECT_EQ(recent[1].method, "sql.exec");
  EXPECT_EQ(recent[1].count, 25u);  // every refusal past the limit
  EXPECT_EQ(recent[1].rule, "read only");
  // Every refusal up to the limit keeps a line of its own with a count of 1.
  for (std::size_t i = 2; i < recent.size(); ++i) EXPECT_EQ(recent[i].count, 1u) << i;
  // A new minute: a line of its own again.
  log.Record(refusedAt("sql.exec", start + std::chrono::minutes(1) + std::chrono::seconds(1)));
  recent = log.Recent();
  EXPECT_EQ(recent[0].count, 1u);
  EXPECT_EQ(recent[0].method, "sql.exec");
  for (const auto& s : log.Stats()) {
    if (s.method == "sql.exec") {
      // limit + 25 refusals in the first minute plus 1 in the next; every one of them is both a
      // call and an error.
      EXPECT_EQ(s.calls, limit + 26);
      EXPECT_EQ(s.errors, limit + 26);
    }
  }
}

}  // namespace
}  // namespace varlo::agent
