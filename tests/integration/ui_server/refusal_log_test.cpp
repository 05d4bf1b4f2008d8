// The refusal log: one line an interval per account, and a table of
// accounts that stays within its bound however many accounts are refused,
// the forgotten ones counted in one line.
#include "ui/server/detail/refusal_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace varlo::ui::test {
namespace {

using detail::RefusalLog;
using detail::RefusalLogOptions;
using std::chrono::seconds;

constexpr const char* kForgotten =
    "console refusal log: accounts forgotten since the last such line: {}, their refusals left unwritten: {} "
    "(the {} most recently refused are kept)";

std::string forgotten(std::size_t accounts, std::size_t refusals, std::size_t kept) {
  std::string text = kForgotten;
  for (const std::size_t value : {accounts, refusals, kept}) text.replace(text.find("{}"), 2, std::to_string(value));
  return text;
}

class RefusalLogHarness {
 public:
  explicit RefusalLogHarness(std::size_t kept)
      : log_([this] { return clock_.Now(); },
             RefusalLogOptions{seconds(60), kept, [this](std::string_view line) { lines_.emplace_back(line); }}) {}

  // Refuses `account` after `later`, returning the lines that refusal wrote.
  std::vector<std::string> Refuse(const std::string& account, seconds later = seconds(0)) {
    clock_.Advance(later);
    lines_.clear();
    log_.Refused(account, "refused " + account);
    return lines_;
  }
  std::size_t Accounts() const { return log_.Accounts(); }

 private:
  FakeClock clock_;
  std::vector<std::string> lines_;
  RefusalLog log_;
};

struct Step {
  std::string account;
  seconds later;
  std::vector<std::string> lines;
};

struct Scenario {
  const char* name;
  std::size_t kept;
  std::vector<Step> steps;
};

const std::vector<std::string> kNone;

TEST(RefusalLog, LinesPerAccountAndForgottenAccounts) {
  const std::vector<Scenario> scenarios = {
      {"one line an interval per account, the next one with the count",
       3,
       {{"a", seconds(0), {"refused a"}},
        {"a", seconds(10), kNone},
        {"b", seconds(0), {"refused b"}},
        {"a", seconds(49), kNone},
        {"a", seconds(1), {"refused a (2 more refused since the last line)"}},
        {"b", seconds(0), kNone}}},
      {"the least recently refused is forgotten, counted in one line an interval",
       3,
       {{"a", seconds(0), {"refused a"}},
        {"b", seconds(0), {"refused b"}},
        {"c", seconds(0), {"refused c"}},
        {"b", seconds(1), kNone},  // counted: b is now more recent than a and c
        {"d", seconds(60), {"refused d", forgotten(1, 0, 3)}},  // a goes, quiet for a minute
        {"c", seconds(0), {"refused c"}},  // c's line is a minute old
        {"e", seconds(0), {"refused e"}},  // b goes with its unwritten refusal, counted next minute
        {"f", seconds(0), kNone},          // every kept account refused now: held back
        {"g", seconds(60), {"refused g", forgotten(3, 1, 3)}},  // b (1), d, c; f's own one is still kept
        {"f", seconds(0), {"refused f (1 more refused since the last line)"}}}},
      {"a flood of accounts within the interval writes the one line",
       2,
       {{"a", seconds(0), {"refused a"}},
        {"b", seconds(0), {"refused b"}},
        {"c", seconds(0), {forgotten(1, 0, 2)}},
        {"d", seconds(0), kNone},
        {"e", seconds(0), kNone},
        {"a", seconds(0), kNone},
        {"x", seconds(60), {"refused x", forgotten(4, 3, 2)}}}},
      {"a table of one",
       1,
       {{"a", seconds(0), {"refused a"}},
        {"b", seconds(0), {forgotten(1, 0, 1)}},
        {"a", seconds(0), kNone},
        {"a", seconds(60), {"refused a (1 more refused since the last line)", forgotten(1, 1, 1)}}}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    RefusalLogHarness log(scenario.kept);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      EXPECT_EQ(log.Refuse(step.account, step.later), step.lines) << "step " << i << " (" << step.account << ")";
      EXPECT_LE(log.Accounts(), scenario.kept) << "step " << i;
    }
  }
}

// Twenty thousand accounts refused within a minute: the table keeps its
// bound, the kept accounts write their own lines and the rest one line;
// a minute later each kept account's held-back refusal is in its line.
TEST(RefusalLog, TwentyThousandAccountsInAMinuteStayWithinTheBound) {
  constexpr std::size_t kKept = 4096;
  constexpr std::size_t kAccounts = 20000;
  RefusalLogHarness log(kKept);
  std::size_t lines = 0;
  std::size_t forgottenLines = 0;
  for (std::size_t i = 0; i < kAccounts; ++i) {
    for (const std::string& line : log.Refuse("user" + std::to_string(i))) {
      ++lines;
      if (line.starts_with("console refusal log:")) ++forgottenLines;
    }
  }
  EXPECT_EQ(log.Accounts(), kKept);
  EXPECT_EQ(lines, kKept + 1);
  EXPECT_EQ(forgottenLines, 1u);

  std::vector<std::string> later = log.Refuse("user" + std::to_string(kAccounts - 1), seconds(60));
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0], "refused user" + std::to_string(kAccounts - 1) + " (1 more refused since the last line)");
  EXPECT_EQ(later[1], forgotten(kAccounts - kKept - 1, kAccounts - 2 * kKept, kKept));
  EXPECT_EQ(log.Accounts(), kKept);
}

}  // namespace
}  // namespace varlo::ui::test
