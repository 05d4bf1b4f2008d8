// The diagnostics screen as HTML: its rows with escaped data, its actions,
// and the action run in the process against a real storage file, where no
// stored password may reach the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "console/console.hpp"
#include "console/database_jobs.hpp"
#include "console/diagnostics_screen.hpp"
#include "support/temp_dir.hpp"
#include "ui/server/app.hpp"

namespace varlo::console {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DiagnosticsScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SERVICE_MANAGER_DIR", registry.path().c_str(), 1);
    ::setenv("service_name", "varlo-diagnostics-test", 1);
    static const crypto::Cipher cipher =
        *crypto::CreateCipher("diagnostics-pp1", std::vector<std::uint8_t>(config::kStorageSaltSize, 3));
    ASSERT_TRUE(config::InitStorage(work.path(), cipher));
    config::SetLogsFile(work / "logs");
    app = ui::MakeApp("en");
    // The screen as the checks answer it, not the placeholder.
    StartDatabaseJobs();
    SetDatabaseAnswerWindow(std::chrono::minutes(1));
    ctx.app = app.get();
    ctx.request = &request;
    ctx.response = &response;
    request.method = "POST";
    request.body = "[]";
  }
  void TearDown() override {
    EXPECT_TRUE(WaitDatabaseJobsIdle(std::chrono::seconds(30)));
    SetDatabaseAnswerWindow(kDefaultAnswerWindow);
    ::unsetenv("SERVICE_MANAGER_DIR");
    ::unsetenv("service_name");
  }

  testing::TempDir work, registry;
  std::unique_ptr<ui::App> app;
  ui::Request request;
  ui::Response response;
  ui::Context ctx;
};

TEST_F(DiagnosticsScreen, RowsWithEscapedDataAndTheActions) {
  diagnostics::Report report;
  report.build = "1.0";
  report.rows = {{"Messaging", "nats<1>:4222", diagnostics::Outcome::Fail, "refused <b>&</b>", "Start it.", 3},
                 {"Storage", "Storage file", diagnostics::Outcome::Ok, "loaded", "", 1},
                 {"Disk", "Free space", diagnostics::Outcome::Warn, "10 MB free", "Free space.", 0}};
  const std::string html = DiagnosticsView(ctx, report);
  EXPECT_THAT(html, HasSubstr("nats&lt;1&gt;:4222"));
  EXPECT_THAT(html, HasSubstr("refused &lt;b&gt;&amp;&lt;/b&gt;"));
  EXPECT_THAT(html, Not(HasSubstr("<b>&")));
  EXPECT_THAT(html, HasSubstr("1 OK"));
  EXPECT_THAT(html, HasSubstr("1 WARN"));
  EXPECT_THAT(html, HasSubstr("1 FAIL"));
  EXPECT_THAT(html, HasSubstr("Some checks failed"));
  EXPECT_THAT(html, HasSubstr("href=\"/support-bundle\""));
  EXPECT_THAT(html, HasSubstr("/console-agent-diagnostics"));
  EXPECT_EQ(report.rows.size(), 3u);
  // One row per check, a hint only where there is something to do.
  std::size_t rows = 0, hints = 0;
  for (auto at = html.find("diag-row "); at != std::string::npos; at = html.find("diag-row ", at + 1)) ++rows;
  for (auto at = html.find("diag-hint "); at != std::string::npos; at = html.find("diag-hint ", at + 1)) ++hints;
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(hints, 2u);
}

TEST_F(DiagnosticsScreen, TheDashboardOpensIt) {
  EXPECT_THAT(List(ctx), HasSubstr("/console-agent-diagnostics"));
}

// The action itself: the stored instance is checked (its SQL server does
// not answer here) and named, and neither of its passwords reaches the page.
TEST_F(DiagnosticsScreen, TheActionNamesTheInstanceAndKeepsItsPasswords) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // the port refuses from now on

  ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) -> varlo::Status {
    config::TInstance i;
    i.Type = "pohoda_cz";
    i.Status = "running";
    i.PartyID = "party-<x>";
    i.MssqlHost = "127.0.0.1";
    i.MssqlPort = ntohs(addr.sin_port);
    i.MssqlUser = "sa";
    i.MssqlPrefix = "X1";
    i.MssqlPwd = "sql-secret-1";
    i.PohodaPwd = "app-secret-2";
    s.Instances.push_back(i);
    return Ok();
  }));
  const std::string html = Diagnostics(ctx);
  EXPECT_THAT(html, HasSubstr("party-&lt;x&gt; (POHODA CZ, enabled)"));
  EXPECT_THAT(html, HasSubstr("not reachable: connection refused"));
  EXPECT_THAT(html, HasSubstr("offline in this process"));
  EXPECT_THAT(html, HasSubstr("not registered")) << "the service row";
  EXPECT_THAT(html, Not(HasSubstr("sql-secret-1")));
  EXPECT_THAT(html, Not(HasSubstr("app-secret-2")));
}

// A run that throws (or ends without a report) gives a report saying that
// the run failed and why, and frees the single run's slot: the next run
// and the support bundle's report work again.
TEST_F(DiagnosticsScreen, ARunThatThrowsIsReportedAndTheNextRunWorks) {
  const struct {
    const char* name;
    std::function<diagnostics::Report(const diagnostics::Options&)> run;
    const char* says;
  } cases[] = {
      {"exception", [](const diagnostics::Options&) -> diagnostics::Report { throw std::runtime_error("checks broke"); },
       "the diagnostics run failed: checks broke"},
      {"anything else", [](const diagnostics::Options&) -> diagnostics::Report { throw 42; },
       "the diagnostics run failed: unknown exception"},
  };
  for (const auto& c : cases) {
    SetDiagnosticsRunner(c.run);
    const diagnostics::Report failed = RunConsoleDiagnostics();
    ASSERT_EQ(failed.rows.size(), 1u) << c.name;
    EXPECT_EQ(failed.rows[0].outcome, diagnostics::Outcome::Fail) << c.name;
    EXPECT_EQ(failed.rows[0].found, c.says) << c.name;
    SetDiagnosticsRunner([](const diagnostics::Options&) {
      diagnostics::Report fine;
      fine.rows.push_back(diagnostics::Row{"Section", "Subject", diagnostics::Outcome::Ok, "fine", "", 0});
      return fine;
    });
    const diagnostics::Report next = RunConsoleDiagnostics();
    ASSERT_EQ(next.rows.size(), 1u) << c.name;
    EXPECT_EQ(next.rows[0].found, "fine") << c.name;
    EXPECT_EQ(RecentConsoleDiagnostics().rows[0].found, "fine") << c.name;
  }
  SetDiagnosticsRunner({});
}

}  // namespace
}  // namespace varlo::console
