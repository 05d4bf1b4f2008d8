// The live channel over a real WebSocket: calls, errors, joined messages and
// the heartbeat with a hand-moved clock.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "fixture.hpp"
#include "test_client.hpp"
#include "ui/action/reflect.hpp"
#include "ui/action/registry.hpp"
#include "ui/live/live_channel.hpp"

namespace varlo::ui::test {
namespace {

class LiveChannelTest : public ServerTest {
 protected:
  void SetUp() override {
    Start(BaseOptions(), [](App& app) { app.Page("/", "Home", [](Context&) { return std::string("<p>home</p>"); }); });
    Callable(app_.get(), Handler{"ui_server_test.LiveBind", [](Context& ctx) {
                                   Party party;
                                   (void)ctx.Body(party);
                                   ctx.Success("bound");
                                   return "<b>" + party.PartyID + "</b>";
                                 }});
    Callable(app_.get(), Handler{"ui_server_test.LiveSession",
                                 [](Context& ctx) { return "<b>" + ctx.SessionID + "</b>"; }});
    Callable(app_.get(), Handler{"ui_server_test.LiveInPlace", [](Context& ctx) {
                                   ctx.ReplaceInPlace("row-1", "<div id=\"row-1\">new &amp; <i>row</i></div>");
                                   ctx.Success("changed");
                                   ctx.ReplaceInPlace("count", "<span id=\"count\">2</span>");
                                   return std::string("<p>ignored</p>");
                                 }});
    Callable(app_.get(), Handler{"ui_server_test.LiveThrow",
                                 [](Context&) -> std::string { throw std::runtime_error("action fault"); }});
  }

  void Open(WsClient& client, const std::string& cookie = {}) { ASSERT_EQ(client.Connect(port_, origin(), cookie), 101); }

  // The connection still answers: a ping gets its pong as the next reply.
  static void ExpectAlive(WsClient& client) {
    ASSERT_TRUE(client.Send(R"({"type":"ping","t":1})"));
    EXPECT_EQ(client.ReadReply().value_or("<closed>"), R"({"type":"pong"})");
  }
};

TEST_F(LiveChannelTest, CallBindsItemsAndAnswersWithTheSameRid) {
  WsClient client;
  Open(client);
  const std::string call = R"({"type":"call","rid":"req_1","act":"post","path":")" +
                           ActionPath("ui_server_test.LiveBind") +
                           R"(","swap":"inline","tgt":"t","vals":[{"name":"PartyID","value":"a1","type":"string"}]})";
  ASSERT_TRUE(client.Send(call));
  EXPECT_EQ(client.ReadReply().value_or("<closed>"),
            R"({"type":"response","rid":"req_1","el":{"t":"b","c":["a1"]},)"
            R"("ops":[{"op":"notify","msg":"bound","variant":"success"}]})");
}

// A partial answer: no element of its own (the call's target stays), the
// replacements as element trees in the order queued, notifications between.
TEST_F(LiveChannelTest, APartialAnswerReplacesElementsInPlace) {
  WsClient client;
  Open(client);
  ASSERT_TRUE(client.Send(R"({"type":"call","rid":"p1","act":"post","path":")" +
                          ActionPath("ui_server_test.LiveInPlace") + R"(","swap":"inline","tgt":"t","vals":[]})"));
  EXPECT_EQ(client.ReadReply().value_or("<closed>"),
            R"({"type":"response","rid":"p1","el":null,"ops":[)"
            R"({"op":"outline","tgt":"row-1","el":{"t":"div","a":{"id":"row-1"},"c":["new \u0026 ",{"t":"i","c":["row"]}]}},)"
            R"({"op":"notify","msg":"changed","variant":"success"},)"
            R"({"op":"outline","tgt":"count","el":{"t":"span","a":{"id":"count"},"c":["2"]}}]})");
}

TEST_F(LiveChannelTest, ErrorAnswers) {
  struct Case {
    const char* name;
    std::string message;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"unknown path", R"({"type":"call","rid":"r2","path":"/no-such-action","vals":[]})",
       R"({"type":"response","rid":"r2","el":{"t":"span","c":["Not found"]},)"
       R"("ops":[{"op":"notify","msg":"Action not found","variant":"error"}]})"},
      {"throwing action", R"({"type":"call","rid":"r3","path":")" + ActionPath("ui_server_test.LiveThrow") + R"("})",
       R"({"type":"response","rid":"r3","el":{"t":"span","c":["Error"]},)"
       R"("ops":[{"op":"notify","msg":"An error occurred","variant":"error"}]})"},
  };
  WsClient client;
  Open(client);
  for (const Case& c : cases) {
    ASSERT_TRUE(client.Send(c.message)) << c.name;
    EXPECT_EQ(client.ReadReply().value_or("<closed>"), c.reply) << c.name;
  }
  ExpectAlive(client);
}

TEST_F(LiveChannelTest, MalformedCall) {
  WsClient client;
  Open(client);
  ASSERT_TRUE(client.Send(R"({"type":"call","rid":"r1","vals":"x"})"));
  const auto reply = nlohmann::json::parse(client.ReadReply().value_or("null"));
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["rid"], "r1");
  EXPECT_EQ(reply["el"], nlohmann::json::parse(R"({"t":"span","c":["Error parsing request"]})"));
  ASSERT_EQ(reply["ops"].size(), 1u);
  EXPECT_EQ(reply["ops"][0]["variant"], "error");
  EXPECT_TRUE(reply["ops"][0]["msg"].get<std::string>().starts_with("Failed to process request: "));

  // Without a request id there is nobody to answer.
  EXPECT_FALSE(runCall(*app_, "", R"({"type":"call","vals":"x"})").has_value());
  EXPECT_TRUE(runCall(*app_, "", R"({"type":"call","rid":"r9","vals":"x"})").has_value());
}

TEST_F(LiveChannelTest, MessageSplitOverTwoFramesAndNonJsonIgnored) {
  WsClient client;
  Open(client);
  ASSERT_TRUE(client.Send("not json at all"));
  ASSERT_TRUE(client.Send(R"({"type":"call","rid":"s1",)"));
  ASSERT_TRUE(client.Send(R"("path":"/no-such-action","vals":[]})"));
  const auto reply = nlohmann::json::parse(client.ReadReply().value_or("null"));
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["rid"], "s1");
  EXPECT_EQ(reply["el"]["c"][0], "Not found");
  ExpectAlive(client);
}

TEST_F(LiveChannelTest, Assembler) {
  MessageAssembler assembler;
  EXPECT_FALSE(assembler.Add("hello").has_value());
  EXPECT_FALSE(assembler.Add(R"(  {"type":)").has_value());
  EXPECT_EQ(assembler.Add(R"("ping"})").value_or(""), R"(  {"type":"ping"})");
  EXPECT_EQ(assembler.Add(R"({"a":1})").value_or(""), R"({"a":1})");
  // A list decodes as JSON but is not an object.
  EXPECT_FALSE(assembler.Add("[1]").has_value());
}

TEST_F(LiveChannelTest, HeartbeatKeepsAnsweringPagesAndDropsSilentOnes) {
  Fetch(port_, "GET", "/", {{"Cookie", "mavo__sid=live1"}});
  WsClient answering;
  Open(answering, "mavo__sid=live1");
  WsClient silent;
  Open(silent);
  // A pong to a ping proves each connection registered (at time 0) before
  // the clock moves on.
  ExpectAlive(answering);
  ExpectAlive(silent);

  clock_.Advance(std::chrono::seconds(74));
  ASSERT_TRUE(answering.Send(R"({"type":"pong","t":1})"));
  ExpectAlive(answering);  // the pong above is handled before this ping
  app_->RunHeartbeats();
  EXPECT_EQ(silent.Read().value_or("<closed>"), R"({"type":"ping"})");
  ExpectAlive(silent);
  EXPECT_EQ(answering.Read().value_or("<closed>"), R"({"type":"ping"})");

  clock_.Advance(std::chrono::seconds(2));  // silent: 76 s since its last pong
  app_->sweepSessions();
  EXPECT_TRUE(app_->hasSession("live1"));  // refreshed by the pong and the heartbeat
  app_->RunHeartbeats();
  EXPECT_TRUE(silent.WaitClosed());  // after a last ping, if it got out
  EXPECT_EQ(answering.Read().value_or("<closed>"), R"({"type":"ping"})");
  ExpectAlive(answering);
}

TEST_F(LiveChannelTest, CallsRunInTheSocketsSessionAndMakeNoneOfTheirOwn) {
  // The page's session, made when the page was fetched.
  Fetch(port_, "GET", "/", {{"Cookie", "mavo__sid=calls1"}});
  ASSERT_EQ(app_->sessionCount(), 1u);
  const struct {
    const char* name;
    std::string cookie;
    std::string element;  // the session id the action saw
  } cases[] = {
      {"a socket of the page's session", "mavo__sid=calls1", R"({"t":"b","c":["calls1"]})"},
      {"a socket without a session", "", R"({"t":"b"})"},
  };
  constexpr int kCalls = 20;
  for (const auto& c : cases) {
    WsClient client;
    Open(client, c.cookie);
    for (int i = 0; i < kCalls; ++i) {
      const std::string rid = "req_" + std::to_string(i);
      ASSERT_TRUE(client.Send(R"({"type":"call","rid":")" + rid + R"(","act":"post","path":")" +
                              ActionPath("ui_server_test.LiveSession") + R"(","swap":"inline","tgt":"t","vals":[]})"));
      EXPECT_EQ(client.ReadReply().value_or("<closed>"),
                R"({"type":"response","rid":")" + rid + R"(","el":)" + c.element + R"(,"ops":null})")
          << c.name;
    }
    EXPECT_EQ(app_->sessionCount(), 1u) << c.name << ": only the page's session after " << kCalls << " calls";
  }
  EXPECT_TRUE(app_->hasSession("calls1"));
}

// Operations pushed to a session reach every open connection of that
// session, as one patch message, and no connection of another session or of
// none.
TEST_F(LiveChannelTest, PushReachesTheSessionsConnectionsOnly) {
  WsClient first, second, other, none;
  Open(first, "mavo__sid=push1");
  Open(second, "mavo__sid=push1");
  Open(other, "mavo__sid=push2");
  Open(none);
  // A pong proves each connection registered before the push.
  for (WsClient* client : {&first, &second, &other, &none}) ExpectAlive(*client);

  JSPatchOp notify;
  notify.Op = "notify";
  notify.Msg = "ready";
  notify.Variant = "success";
  const std::vector<JSPatchOp> ops{SwapPatchOp(SwapOutline, "waiting-1", "<b class=\"x\">done &amp; <i>kept</i></b>"),
                                   notify};
  EXPECT_EQ(app_->PushToSession("push1", ops), 2u);
  const std::string expected =
      R"({"type":"patch","ops":[{"op":"outline","tgt":"waiting-1",)"
      R"("el":{"t":"b","a":{"class":"x"},"c":["done \u0026 ",{"t":"i","c":["kept"]}]}},)"
      R"({"op":"notify","msg":"ready","variant":"success"}]})";
  EXPECT_EQ(first.ReadReply().value_or("<closed>"), expected);
  EXPECT_EQ(second.ReadReply().value_or("<closed>"), expected);
  // The next reply of the others is the pong of a later ping: nothing came
  // before it.
  ExpectAlive(other);
  ExpectAlive(none);

  EXPECT_EQ(app_->PushToSession("", ops), 0u) << "connections without a session are nobody's";
  EXPECT_EQ(app_->PushToSession("push3", ops), 0u);
  EXPECT_EQ(app_->PushToSession("push1", {}), 0u);
  ExpectAlive(none);
}

// Operations pushed to the others reach every connection of every other
// session, and none of the caller's session or of no session.
TEST_F(LiveChannelTest, PushToOthersSkipsTheCallersSessionAndConnectionsWithout) {
  WsClient caller, other1, other2, none;
  Open(caller, "mavo__sid=others1");
  Open(other1, "mavo__sid=others2");
  Open(other2, "mavo__sid=others3");
  Open(none);
  for (WsClient* client : {&caller, &other1, &other2, &none}) ExpectAlive(*client);
  std::vector<JSPatchOp> ops{JSPatchOp{.Op = "outline", .Tgt = "count", .Html = "<span id=\"count\">3</span>"}};
  ResolveHtmlOps(ops);
  EXPECT_EQ(app_->PushToOthers("others1", ops), 2u);
  const std::string expected =
      R"({"type":"patch","ops":[{"op":"outline","tgt":"count","el":{"t":"span","a":{"id":"count"},"c":["3"]}}]})";
  EXPECT_EQ(other1.ReadReply().value_or("<closed>"), expected);
  EXPECT_EQ(other2.ReadReply().value_or("<closed>"), expected);
  ExpectAlive(caller);
  ExpectAlive(none);
  EXPECT_EQ(app_->PushToOthers("others1", {}), 0u);
}

}  // namespace
}  // namespace varlo::ui::test
