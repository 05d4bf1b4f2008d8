// The console in a real browser against the real agent: the agent installed
// and started as a service under the stand-in service manager, with
// nats-server on its standard port and the TDS test server, in a private
// network namespace so that the console's fixed port 8642 and the messaging
// port meet nothing else. The browser steps are node tests (playwright-core
// and the system's Chromium); this test prepares the peers, records what the
// central server would see on the messaging server, and runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "sql_server_fixture.hpp"
#include "support/nats_client.hpp"
#include "support/nats_server.hpp"
#include "support/private_network.hpp"
#include "support/run_command.hpp"
#include "support/pohoda_statements.hpp"

namespace varlo::console {
namespace {

using testing::RunCommand;
using testing::ShellQuote;

using testing::kPohodaCompaniesSent;

// Every message on the watched subjects, one line each ("subject payload"),
// appended to a file the browser steps read.
class MessageLog {
 public:
  MessageLog(natsConnection* nc, std::filesystem::path file) : file_(std::move(file)) {
    std::ofstream(file_).flush();
    for (const char* subject : {"endpoint.online", "endpoint.offline", "events.update"}) {
      natsSubscription* sub = nullptr;
      natsConnection_Subscribe(
          &sub, nc, subject,
          [](natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
            auto* self = static_cast<MessageLog*>(closure);
            std::lock_guard lock(self->mu_);
            std::ofstream out(self->file_, std::ios::app);
            out << natsMsg_GetSubject(msg) << ' '
                << std::string(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg))) << '\n';
            natsMsg_Destroy(msg);
          },
          this);
      subs_.push_back(sub);
    }
    natsConnection_Flush(nc);
  }
  ~MessageLog() {
    for (auto* sub : subs_) natsSubscription_Destroy(sub);
  }

 private:
  std::filesystem::path file_;
  std::mutex mu_;
  std::vector<natsSubscription*> subs_;
};

TEST(ConsoleInTheBrowser, EveryScreenAgainstTheRunningService) {
  if (const auto why = testing::EnterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;

  testing::TestCertificates certs;  // the agent's folder: deployment.json is there
  testing::NatsServer nats(certs.dir(), 1024 * 1024, 4222);
  auto deployment = config::LoadDeployment(certs.dir() / "deployment.json");
  ASSERT_TRUE(deployment);
  const nlohmann::json companyColumns = {{{"name", "ID"}, {"type", "int"}},
                                         {{"name", "ICO"}, {"type", "varchar"}},
                                         {{"name", "Rok"}, {"type", "int"}},
                                         {{"name", "Firma"}, {"type", "varchar"}}};
  auto sql = testing::StartSqlServer({testing::ResultFor(
      kPohodaCompaniesSent, companyColumns,
      {{1, "11111111", 2024, "Alfa <b>&amp; Syn</b> s.r.o."}, {2, "11111111", 2023, "Alfa 2023"},
       {3, "22222222", 2024, "Beta a.s."}})});

  testing::TempDir work, registry, out;
  std::filesystem::copy_file(AGENT_BINARY, certs.dir() / "agent");
  auto agent = [&](const std::string& command) {
    return RunCommand("cd " + ShellQuote(work.path().string()) + " && SERVICE_MANAGER_DIR=" +
                      ShellQuote(registry.path().string()) + " " + ShellQuote((certs.dir() / "agent").string()) +
                      " " + command + " 2>&1");
  };

  testing::NatsClient central(nats.url(), certs.dir());
  MessageLog messages(central.connection(), out / "messages");

  ASSERT_EQ(agent("install").exitCode, 0);
  ASSERT_EQ(agent("start").exitCode, 0);

  const std::string screenshots =
      std::getenv("VARLO_SCREENSHOT_DIR") ? std::getenv("VARLO_SCREENSHOT_DIR") : (out / "screenshots").string();
  auto run = RunCommand(
      "cd " + ShellQuote(CONSOLE_BROWSER_DIR) + " && VARLO_CONSOLE_URL=http://127.0.0.1:8642" +
      // The service keeps its storage beside its executable.
      " VARLO_WORK_DIR=" + ShellQuote(certs.dir().string()) + " VARLO_MESSAGES=" +
      ShellQuote((out / "messages").string()) + " VARLO_SQL_PORT=" + std::to_string(sql->port()) +
      " VARLO_SQL_USER=" + ShellQuote(testing::kSqlUser) + " VARLO_SQL_PASSWORD=" +
      ShellQuote(testing::kSqlPassword) + " VARLO_SCREENSHOT_DIR=" + ShellQuote(screenshots) + " timeout 600 " +
      ShellQuote(NODE_PROGRAM) + " --test --test-concurrency=1 console.test.mjs 2>&1");
  EXPECT_EQ(run.exitCode, 0) << run.output;

  // The last step removed the service from the console: the stand-in
  // deletes it once its process has ended.
  bool removed = false;
  for (int attempt = 0; attempt < 300 && !removed; ++attempt) {
    removed = agent("status").output.find(": not_installed") != std::string::npos;
    if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(removed) << agent("status").output;
  if (!removed) (void)agent("uninstall");
}

}  // namespace
}  // namespace varlo::console
