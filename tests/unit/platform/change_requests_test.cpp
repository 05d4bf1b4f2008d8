// The queue of control requests between a dispatcher and a service handler.
#include <gtest/gtest.h>

#include <thread>

#include "platform/service_runtime.hpp"

namespace varlo::platform {
namespace {

ChangeRequest request(std::uint32_t command) {
  ChangeRequest r;
  r.command = command;
  return r;
}

TEST(ChangeRequests, DeliversInArrivalOrderAndDrainsAfterClose) {
  ChangeRequests q;
  q.Push(request(kControlInterrogate));
  // 200 has no named constant, so any command value passes through the queue unchanged.
  q.Push(request(200));
  q.Push(request(kControlStop));
  q.Close();
  q.Push(request(kControlShutdown));  // after close: dropped
  std::vector<std::uint32_t> seen;
  while (auto r = q.Next()) seen.push_back(r->command);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{kControlInterrogate, 200, kControlStop}));
  // Once closed and drained, Next keeps answering empty without blocking.
  EXPECT_FALSE(q.Next().has_value());
}

TEST(ChangeRequests, AWaitingTakerWakesForAPushAndForClose) {
  ChangeRequests q;
  std::optional<ChangeRequest> first;
  // Preset to a value, so that the test can see Next overwrite it with an empty result.
  std::optional<ChangeRequest> second = request(99);
  std::thread taker([&] {
    first = q.Next();
    second = q.Next();
  });
  // The taker may already be waiting or not yet started. Either way it gets the stop request
  // first, then empty once the queue is closed.
  q.Push(request(kControlStop));
  q.Close();
  taker.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->command, kControlStop);
  EXPECT_FALSE(second.has_value());
}

TEST(ChangeRequests, AStopRequestWakesAWaitingTaker) {
  ChangeRequests q;
  std::stop_source stop;
  // Preset so that the empty result from the stop request can be told apart from a value that was
  // never written.
  std::optional<ChangeRequest> got = request(99);
  std::thread taker([&] { got = q.Next(stop.get_token()); });
  stop.request_stop();
  taker.join();
  EXPECT_FALSE(got.has_value());
  // Requests that are already queued still come first.
  q.Push(request(kControlStop));
  // The stop is still requested, yet a queued request is delivered before the stop is honored.
  auto queued = q.Next(stop.get_token());
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->command, kControlStop);
}

}  // namespace
}  // namespace varlo::platform
