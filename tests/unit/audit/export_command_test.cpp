// The export of a period as CSV and JSON lines, and the "audit" command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "agent/audit/audit_command.hpp"
#include "agent/audit/trail_export.hpp"
#include "trail_fixture.hpp"

namespace varlo::agent::audit {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Writes three day files, for 5, 6 and 7 March. Each is opened and closed once, so it holds
// agent.start, an ok call from party-1, a refused call from party-2 and agent.stop. Every test
// here reads this same trail.
class ExportTest : public TrailTest {
 protected:
  void SetUp() override {
    for (const char* day : {"2025-03-05T09:00:00.000Z", "2025-03-06T09:00:00.000Z", "2025-03-07T09:00:00.000Z"}) {
      now_ = At(day);
      auto trail = OpenTrail();
      // The text carries a comma and double quotes, which the CSV test expects inside one quoted
      // field with each quote doubled.
      AuditRecord call = Call("party-1", "sql.many", std::string("SELECT 'on ") + day + "', 'a,\"b\"'");
      call.rows = 2;
      call.replyBytes = 120;
      call.durationMs = 1.25;
      trail->Add(call);
      // A text beginning with '=' is a spreadsheet formula; in the CSV it is expected to start
      // with a single quote instead.
      AuditRecord refused = Call("party-2", "sql.exec", "=cmd|' /C calc'!A0");
      refused.outcome = "refused";
      refused.rule = "read only";
      refused.detail = "refused by this computer's policy";
      trail->Add(refused);
      trail->Close();
    }
  }

  struct Run {
    int code;
    std::string out;
    std::string err;
  };
  // Runs the audit command on the fixture's folder, as an administrator unless told otherwise, and
  // returns the exit code with both captured streams.
  Run Command(const std::vector<std::string>& args, bool admin = true) {
    std::ostringstream out, err;
    const int code = RunAuditCommand(args, admin, folder(), out, err);
    return {code, out.str(), err.str()};
  }
};

TEST_F(ExportTest, CsvHoldsThePeriodsRecordsQuotedAndDisarmed) {
  const auto run = Command({"export", "--from", "2025-03-06", "--to", "2025-03-06", "--format", "csv"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The expected lines start after seq and time. The 1.25 ms duration is printed as 1.250, and
  // fields that are not set, such as the refused call's rows, stay empty.
  EXPECT_THAT(run.out, StartsWith("seq,time,event,party_id,method,subject,outcome,rule,rows,reply_bytes,duration_ms,"));
  EXPECT_THAT(run.out, HasSubstr(",call,party-1,sql.many,rpc.party-1.sql.many,ok,,2,120,1.250,,"
                                 "\"SELECT 'on 2025-03-06T09:00:00.000Z', 'a,\"\"b\"\"'\","));
  EXPECT_THAT(run.out, HasSubstr(",call,party-2,sql.exec,rpc.party-2.sql.exec,refused,read only,,,,,"
                                 "'=cmd|' /C calc'!A0,,refused by this computer's policy,"));
  EXPECT_THAT(run.out, Not(HasSubstr("2025-03-05T")));
  EXPECT_THAT(run.out, Not(HasSubstr("2025-03-07T")));
  // The header, then per day: start, two calls, stop.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5);
}

TEST_F(ExportTest, JsonLinesAreTheStoredLinesOfThePeriod) {
  const auto run = Command({"export", "--from", "2025-03-06", "--to", "2025-03-07", "--format", "jsonl"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The JSON-lines export must equal the two day files joined byte for byte, oldest first.
  const auto day6 = testing::ReadFile(folder() / "2025-03-06.jsonl");
  const auto day7 = testing::ReadFile(folder() / "2025-03-07.jsonl");
  EXPECT_EQ(run.out, day6 + day7);
}

TEST_F(ExportTest, AnInstancesExportHoldsOnlyItsCalls) {
  std::string out;
  // ExportTrail is called directly with a party filter, and the sink appends each piece it gets.
  // Three days with one party-2 call each give three lines; the start and stop records are not
  // among them.
  ASSERT_TRUE(ExportTrail(folder(), ExportRange{*ParseDay("2025-03-05"), *ParseDay("2025-03-07"), "party-2"},
                          ExportFormat::JsonLines, [&](std::string_view piece) -> Status {
                            out += piece;
                            return Ok();
                          }));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  EXPECT_THAT(out, Not(HasSubstr("party-1")));
}

// The cases cover callers who are not administrators, missing or unknown commands and options, a
// malformed date (2025-3-1), a well-formed date that does not exist (2025-02-30), a period that
// ends before it begins, and an unknown format.
TEST_F(ExportTest, BadCommandLinesAndCallersWhoAreNotAdministratorsGetAClearMessage) {
  struct Case {
    std::vector<std::string> args;
    bool admin;
    const char* message;
  } cases[] = {
      {{"verify"}, false, "The audit trail is for administrators: run this command as an administrator"},
      {{"export", "--from", "2025-03-01", "--to", "2025-03-07", "--format", "csv"}, false, "for administrators"},
      {{}, true, "Missing audit command"},
      {{"check"}, true, "Unknown audit command: check"},
      {{"verify", "now"}, true, "verify takes no arguments"},
      {{"export", "--from", "2025-3-1", "--to", "2025-03-07", "--format", "csv"}, true,
       "Not a date (YYYY-MM-DD): 2025-3-1"},
      {{"export", "--from", "2025-03-01", "--to", "2025-02-30", "--format", "csv"}, true,
       "Not a date (YYYY-MM-DD): 2025-02-30"},
      {{"export", "--from", "2025-03-07", "--to", "2025-03-01", "--format", "csv"}, true,
       "The period ends before it begins: 2025-03-07 to 2025-03-01"},
      {{"export", "--from", "2025-03-01", "--to", "2025-03-07", "--format", "xml"}, true,
       "Unknown format (csv or jsonl): xml"},
      {{"export", "--from", "2025-03-01", "--to", "2025-03-07"}, true, "Export needs --from, --to and --format"},
      {{"export", "--from", "2025-03-01", "--to"}, true, "Missing value after --to"},
      {{"export", "--since", "2025-03-01"}, true, "Unknown option: --since"},
  };
  // Every case must exit with 2, print nothing on standard output and name the problem on standard
  // error.
  for (const auto& c : cases) {
    const auto run = Command(c.args, c.admin);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "") << c.message;
  }
}

TEST_F(ExportTest, VerifyAnswersZeroWhenTheChainHoldsAndNamesTheLineWhenNot) {
  auto run = Command({"verify"});
  EXPECT_EQ(run.code, 0);
  // 12 records: three days of four records each.
  EXPECT_EQ(run.out, "Audit trail verified: 12 records in 3 files\n");

  auto lines = ReadLines(folder() / "2025-03-06.jsonl")->lines;
  lines[1].replace(lines[1].find("SELECT"), 6, "select");
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  testing::WriteFile(folder() / "2025-03-06.jsonl", text);
  run = Command({"verify"});
  // Exit code 1 means the chain is broken, apart from 2 for a bad command line.
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, StartsWith("Audit trail does not verify: 2025-03-06.jsonl line 2: record 6 was changed"));
}

}  // namespace
}  // namespace varlo::agent::audit
