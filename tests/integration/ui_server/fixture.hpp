#pragma once
// A running application on an ephemeral loopback port with a clock the
// test moves by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <type_traits>

#include "ui/action/reflect.hpp"
#include "ui/server/app.hpp"

namespace varlo::ui::test {

// A record of one field that the tests' calls bind their bodies to.
struct Party {
  std::string PartyID;
};
constexpr auto BindFields(std::type_identity<Party>) { return Fields(Field("PartyID", &Party::PartyID)); }

class FakeClock {
 public:
  SteadyTime Now() const { return base_ + std::chrono::milliseconds(offsetMs_.load()); }
  void Advance(std::chrono::milliseconds by) { offsetMs_ += by.count(); }

 private:
  SteadyTime base_ = std::chrono::steady_clock::now();
  std::atomic<long long> offsetMs_{0};
};

class ServerTest : public ::testing::Test {
 protected:
  // Options every test starts from: the fake clock and timers that never
  // fire by themselves, so a test drives sweeps and heartbeats itself.
  AppOptions BaseOptions() {
    AppOptions options;
    options.clock = [this] { return clock_.Now(); };
    options.sweepInterval = std::chrono::hours(1);
    options.heartbeatInterval = std::chrono::hours(1);
    return options;
  }

  void Start(AppOptions options, const std::function<void(App&)>& setUp) {
    app_ = MakeApp("en", std::move(options));
    setUp(*app_);
    auto port = app_->ListenAsync("127.0.0.1:0");
    ASSERT_TRUE(port.has_value()) << port.error().message;
    port_ = *port;
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    if (app_) app_->Stop();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  FakeClock clock_;
  std::unique_ptr<App> app_;
  std::uint16_t port_ = 0;
};

}  // namespace varlo::ui::test
