// The report's text and JSON forms, the secrets kept out of it, the clock
// comparison, and the runner's time-outs.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "agent/diagnostics/checks.hpp"
#include "agent/diagnostics/report.hpp"
#include "agent/diagnostics/runner.hpp"

namespace varlo::diagnostics {
namespace {

// Three rows, one for each outcome, at a fixed instant: 1700000000 seconds is
// 2023-11-14T22:13:20Z, as both form tests expect. The first found text holds <, & and quotes to
// test escaping; the last Row field is the row's milliseconds.
Report sample() {
  Report report;
  report.build = "1.2.3";
  report.at = std::chrono::system_clock::from_time_t(1700000000);
  report.millis = 1234;
  report.rows = {Row{"Messaging", "nats.example.com:4222", Outcome::Fail, "connection refused: <refused> & \"so\"",
                     "Start the server.", 12},
                 Row{"Storage", "Storage file", Outcome::Ok, "loaded", "", 1},
                 Row{"Disk", "Free space", Outcome::Warn, "100.0 MB free", "Free space.", 0}};
  return report;
}

// In the text form each tag is padded to nine columns ("[FAIL]   "), the found and fix lines are
// indented nine spaces, and each row ends with a blank line; the Storage row has an empty hint, so
// no fix line comes before that blank line.
TEST(ReportForms, TextListsEveryRowWithItsFixWhereThereIsOne) {
  const std::string text = ReportText(sample());
  EXPECT_NE(text.find("VARLO Agent diagnostics, 2023-11-14T22:13:20Z, build 1.2.3, 1234 ms"), std::string::npos)
      << text;
  EXPECT_NE(text.find("1 OK, 1 WARN, 1 FAIL"), std::string::npos) << text;
  EXPECT_NE(text.find("[FAIL]   Messaging: nats.example.com:4222 (12 ms)\n"
                      "         found: connection refused: <refused> & \"so\"\n"
                      "         fix:   Start the server.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[OK]     Storage: Storage file (1 ms)\n         found: loaded\n\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[WARN]   Disk: Free space"), std::string::npos) << text;
}

TEST(ReportForms, JsonHoldsTheSummaryAndEveryRow) {
  const std::string text = ReportJson(sample());
  // Although the first row's found text holds '<', the JSON text must contain none, so it can be
  // embedded in a page; after parsing, the original text is back unchanged.
  EXPECT_EQ(text.find('<'), std::string::npos) << "escaped for embedding: " << text;
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["at"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(json["build"], "1.2.3");
  EXPECT_EQ(json["millis"], 1234);
  EXPECT_EQ(json["summary"], (nlohmann::json{{"ok", 1}, {"warn", 1}, {"fail", 1}}));
  ASSERT_EQ(json["rows"].size(), 3u);
  EXPECT_EQ(json["rows"][0],
            (nlohmann::json{{"section", "Messaging"}, {"subject", "nats.example.com:4222"}, {"outcome", "FAIL"},
                            {"found", "connection refused: <refused> & \"so\""}, {"hint", "Start the server."},
                            {"millis", 12}}));
  EXPECT_EQ(json["rows"][2]["outcome"], "WARN");
}

// Each secret of four or more characters is replaced by *** in found, hint and subject alike;
// "abc" and the empty string are too short and are left in place.
TEST(ReportForms, SecretsAreReplacedEverywhere) {
  Report report = sample();
  report.rows[0].found = "login as sa with pass-word-1 refused";
  report.rows[1].hint = "pass-word-1";
  report.rows[2].subject = "abc and pass-word-1";
  RedactSecrets(report, {"pass-word-1", "abc", ""});
  EXPECT_EQ(report.rows[0].found, "login as sa with *** refused");
  EXPECT_EQ(report.rows[1].hint, "***");
  EXPECT_EQ(report.rows[2].subject, "abc and ***") << "texts under four characters would match anywhere";
}

// Fail outranks Warn and Warn outranks Ok; with no rows the overall outcome is Ok.
TEST(ReportForms, OverallIsTheWorstRow) {
  Report report = sample();
  EXPECT_EQ(report.Overall(), Outcome::Fail);
  report.rows.erase(report.rows.begin());
  EXPECT_EQ(report.Overall(), Outcome::Warn);
  report.rows.clear();
  EXPECT_EQ(report.Overall(), Outcome::Ok);
}

struct ClockCase {
  std::chrono::seconds serverAhead;
  Outcome want;
  const char* words;
};

// ClockRow takes the server time first: a positive offset means the local clock is behind. Up to
// 300 s inclusive is Ok, while 301 s is Warn even though its text, like 300 s, rounds to "5 min";
// 90 s stays in seconds, and three days is shown in days.
TEST(ClockRow, WarnsPastFiveMinutesEitherWay) {
  const auto local = std::chrono::system_clock::from_time_t(1700000000);
  for (const ClockCase& c : {ClockCase{std::chrono::seconds(0), Outcome::Ok, "agrees"},
                             ClockCase{std::chrono::seconds(90), Outcome::Ok, "90 s behind"},
                             ClockCase{std::chrono::seconds(300), Outcome::Ok, "5 min behind"},
                             ClockCase{std::chrono::seconds(301), Outcome::Warn, "5 min behind"},
                             ClockCase{std::chrono::seconds(-600), Outcome::Warn, "10 min ahead of"},
                             ClockCase{std::chrono::seconds(-3 * 86400), Outcome::Warn, "3 days ahead of"}}) {
    const Row row = ClockRow(local + c.serverAhead, local);
    EXPECT_EQ(row.outcome, c.want) << c.serverAhead.count() << ": " << row.found;
    EXPECT_NE(row.found.find(c.words), std::string::npos) << row.found;
    EXPECT_EQ(row.hint.empty(), c.want == Outcome::Ok);
  }
}

// Fulfils a promise when the last copy of the job that holds it is gone,
// that is when the runner's task for it has ended.
struct Sentinel {
  std::promise<void> gone;
  ~Sentinel() { gone.set_value(); }
};

TEST(RunJobs, ACheckPastItsTimeIsReportedAndEndsLaterUnobserved) {
  // The slow check waits until the report is made, then writes its rows into
  // the runner's state after the runner has returned.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto sentinel = std::make_shared<Sentinel>();
  std::future<void> endedFuture = sentinel->gone.get_future();
  std::vector<Job> jobs;
  jobs.push_back({"Fast", "first", [](platform::ProbeClock::time_point) {
                    return std::vector<Row>{Row{"", "", Outcome::Ok, "done", "", 0}};
                  }});
  jobs.push_back({"Slow", "second", [released, sentinel = std::move(sentinel)](platform::ProbeClock::time_point) {
                    released.wait();
                    return std::vector<Row>{Row{"", "", Outcome::Ok, "late", "", 0}};
                  }});
  jobs.push_back({"Many", "third", [](platform::ProbeClock::time_point) {
                    return std::vector<Row>{Row{"", "a", Outcome::Warn, "one", "", 0},
                                            Row{"Other", "b", Outcome::Ok, "two", "", 0}};
                  }});
  // Release comes only after RunJobs has returned, so the slow check is certain to pass its 100 ms
  // limit, and its "late" row never reaches the result.
  const JobsResult result = RunJobs(std::move(jobs), std::chrono::milliseconds(100), std::chrono::seconds(15));
  release->set_value();
  // Four rows in job order: one each from Fast and Slow and two from Many. Empty section and
  // subject fields are filled from the job, so Many's first row gets section "Many" but keeps its
  // own subject "a", while its second row keeps its own section "Other".
  ASSERT_EQ(result.rows.size(), 4u);
  EXPECT_EQ(result.rows[0].section, "Fast");
  EXPECT_EQ(result.rows[0].subject, "first");
  EXPECT_EQ(result.rows[0].found, "done");
  EXPECT_EQ(result.rows[1].section, "Slow");
  EXPECT_EQ(result.rows[1].outcome, Outcome::Fail);
  EXPECT_EQ(result.rows[1].found, "timed out after 0.1 s");
  EXPECT_FALSE(result.rows[1].hint.empty());
  EXPECT_EQ(result.rows[2].section, "Many");
  EXPECT_EQ(result.rows[2].subject, "a");
  EXPECT_EQ(result.rows[3].section, "Other");
  // Waiting here shows that the abandoned task still runs to its end once released, and keeps the
  // test alive until it does.
  endedFuture.wait();
}

}  // namespace
}  // namespace varlo::diagnostics
