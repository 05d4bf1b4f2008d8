// Page fetches and live-channel calls from several clients at once: every
// answer belongs to its own request. Run under ThreadSanitizer as well, where
// it exercises the server's shared state (sessions, worker pool, live
// clients) from many connections together.
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "test_client.hpp"
#include "ui/action/reflect.hpp"
#include "ui/action/registry.hpp"

namespace varlo::ui::test {
namespace {

// The one field the Echo action binds from a call's values; the live call sends it under the name
// "Name".
struct Caller {
  std::string Name;
};
// Maps the value named "Name" onto Caller::Name, so ctx.Body can fill a Caller.
constexpr auto BindFields(std::type_identity<Caller>) { return Fields(Field("Name", &Caller::Name)); }

// Each client runs two threads, one fetching pages and one on the live channel, so 8 threads make
// up to 15 requests each.
constexpr int kClients = 4;
constexpr int kRounds = 15;

class ConcurrencyTest : public ServerTest {
 protected:
  void SetUp() override {
    Start(BaseOptions(), [](App& app) {
      app.Page("/", "Home", [](Context&) { return std::string("<p>home</p>"); });
      // Echoes the path parameter, so a reply shows which request it answers: /item/2-7 gives
      // <p>item 2-7</p>.
      app.Page("/item/{id}", "Item", [](Context& ctx) { return "<p>item " + ctx.pathParams["id"] + "</p>"; });
    });
    // The bind result is ignored; the answer carries the name both as the element and in a success
    // notification, and the client checks both.
    Callable(app_.get(), Handler{"concurrency_test.Echo", [](Context& ctx) {
                                   Caller caller;
                                   (void)ctx.Body(caller);
                                   ctx.Success("seen " + caller.Name);
                                   return "<b>" + caller.Name + "</b>";
                                 }});
  }
};

TEST_F(ConcurrencyTest, FetchesAndCallsFromManyClientsEachGetTheirOwnAnswer) {
  // Slot c belongs to client c's fetch thread and slot kClients + c to its live thread. Each
  // thread writes only its own slot, so no lock is needed, and an empty slot means it passed.
  std::vector<std::string> failures(2 * kClients);
  {
    // The jthreads join when this block ends, so the failures are read only after every thread has
    // finished.
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([this, c, &failures] {
        // A thread stops at its first failure and keeps that first message.
        for (int i = 0; i < kRounds && failures[c].empty(); ++i) {
          const std::string id = std::to_string(c) + "-" + std::to_string(i);
          const HttpReply reply = Fetch(port_, "GET", "/item/" + id);
          // The trailing "<" makes the match exact, so an answer meant for 2-10 does not pass for
          // 2-1.
          if (reply.status != 200 || reply.body.find("item " + id + "<") == std::string::npos) {
            failures[c] = "fetch " + id + ": " + std::to_string(reply.status);
          }
        }
      });
      clients.emplace_back([this, c, &failures] {
        std::string& failure = failures[kClients + c];
        WsClient client;
        // 101 is the status of an accepted WebSocket upgrade.
        if (client.Connect(port_, origin()) != 101) {
          failure = "live channel refused";
          return;
        }
        for (int i = 0; i < kRounds && failure.empty(); ++i) {
          // For c = 2 and i = 7, the rid is r2_7 and the value v2_7. The expected reply then holds
          // rid r2_7, the element <b>v2_7</b> as a tree, and the notification "seen v2_7".
          const std::string id = std::to_string(c) + "_" + std::to_string(i);
          const std::string call = R"({"type":"call","rid":"r)" + id + R"(","act":"post","path":")" +
                                   ActionPath("concurrency_test.Echo") +
                                   R"(","swap":"inline","tgt":"t","vals":[{"name":"Name","value":"v)" + id +
                                   R"(","type":"string"}]})";
          // Compared as a whole string, so key order and spacing count as well as content.
          const std::string expected = R"({"type":"response","rid":"r)" + id + R"(","el":{"t":"b","c":["v)" + id +
                                       R"("]},"ops":[{"op":"notify","msg":"seen v)" + id +
                                       R"(","variant":"success"}]})";
          if (!client.Send(call)) {
            failure = "send " + id;
          } else if (auto reply = client.ReadReply(); reply != expected) {
            // A connection that closed shows as <closed> in the failure message.
            failure = "call " + id + ": " + reply.value_or("<closed>");
          }
        }
      });
    }
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace varlo::ui::test
