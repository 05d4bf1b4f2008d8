#pragma once
// A pool of ODBC connections to one server, safe for concurrent use: each
// statement borrows a connection for its duration, so statements of different
// threads run in parallel on connections of their own. Connections are opened
// on demand without an upper limit; a few idle ones are kept for reuse, and a
// connection whose link broke is dropped rather than returned.
//
// A statement is sent at most once: once it may have reached the server, a
// failure is reported, never retried, since the server may have run it. Dead
// links are looked for before a statement is sent instead: a connection that
// lay idle for a while is probed with a harmless round trip when it is
// borrowed, so that the first statement after a server restart goes out on a
// fresh connection.
//
// The statements running on the pool's connections are known to its
// registry (RunningStatements), through which a stop cancels them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sql/odbc.hpp"
#include "agent/sql/running_statements.hpp"
#include "base/result.hpp"

namespace varlo::agent {

class ConnectionPool {
 public:
  // How long CancelRunning goes on cancelling calls that are still under way.
  static constexpr std::chrono::seconds kCancelWait{2};
  // How many unused connections stay open for the next statements.
  static constexpr std::size_t kMaxIdle = 2;
  // A connection idle for at least this long is probed before it is lent.
  static constexpr std::chrono::seconds kProbeAfterIdle{5};
  // How long the probe of an idle connection, and each statement the pool
  // runs of its own to clean a session, may take before it is cancelled and
  // the connection dropped.
  static constexpr std::chrono::seconds kOwnStatementLimit{3};

  // The time source for idle times; steady_clock::now unless a test drives it.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Prepares the pool; no connection is made until the first one is needed.
  static std::shared_ptr<ConnectionPool> Open(std::shared_ptr<odbc::Environment> env, std::string connectionString,
                                              int loginTimeoutSeconds, Clock clock = {});
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A borrowed connection; goes back to the pool when destroyed.
  class Lease {
   public:
    Lease(ConnectionPool* pool, std::unique_ptr<odbc::Connection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    odbc::Connection& operator*() const { return *connection_; }
    odbc::Connection* operator->() const { return connection_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<odbc::Connection> connection_;
  };

  // An idle connection, or a new one. An idle connection that the driver
  // knows to be dead, or that lay idle for kProbeAfterIdle and fails its
  // probe, is closed together with the other idle ones, and a new connection
  // is made. Fails with the driver's message when connecting fails, or with
  // "database is closed" after Close.
  [[nodiscard]] Result<Lease> Acquire();
  // Always a new connection (after one was found dead, the idle ones are
  // likely dead as well).
  [[nodiscard]] Result<Lease> AcquireNew();
  // Closes the idle connections, for example after the server restarted.
  void DropIdle();
  // Makes sure a connection to the server can be made and logged in.
  [[nodiscard]] Status Ping();
  // Closes the idle connections now and the borrowed ones as they come back;
  // later Acquire calls fail.
  void Close();
  // Closes the pool as Close does, with `reason` as what later Acquire
  // calls fail with, and cancels the statements running on it (see
  // RunningStatements::CancelAll): they fail with `reason` too. Returns once
  // the cancelled calls have returned, or after kCancelWait.
  void CancelRunning(const std::string& reason);
  // The first half of CancelRunning: closes the pool and sends the cancels;
  // running().AwaitCancelled waits for them.
  void BeginCancel(const std::string& reason);

  // The statements running on the pool's connections.
  RunningStatements& running() { return running_; }

  // Asks the server for a trivial answer ("SELECT @@SPID"), which changes
  // nothing on it, within kOwnStatementLimit and cancelled at a stop like
  // any statement: fails, and marks the connection broken, when the link is
  // gone or the server does not answer in time. For a connection that was
  // idle long enough for the server to have restarted or dropped it.
  [[nodiscard]] Status Probe(odbc::Connection& connection);

  // Told whether the server could be reached: after each attempt to connect
  // (true, or false with the driver's message), and when a statement lost
  // its connection (false). Called outside the pool's lock.
  using ReachabilityObserver = std::function<void(bool reachable, std::string_view error)>;
  void ObserveReachability(ReachabilityObserver observer);
  // A statement found its connection lost.
  void NoteConnectionLost(std::string_view error);
  // How many connections the pool has made so far: a check that holds per
  // login session is made again when this has grown.
  std::uint64_t ConnectionsMade() const { return connectionsMade_.load(); }

 private:
  ConnectionPool(std::shared_ptr<odbc::Environment> env, std::string connectionString, int loginTimeoutSeconds,
                 Clock clock)
      : env_(std::move(env)),
        connectionString_(std::move(connectionString)),
        loginTimeout_(loginTimeoutSeconds),
        clock_(std::move(clock)) {}
  void release(std::unique_ptr<odbc::Connection> connection);
  void notify(bool reachable, std::string_view error);

  std::shared_ptr<odbc::Environment> env_;
  const std::string connectionString_;  // holds the password: never logged
  const int loginTimeout_;
  const Clock clock_;
  std::mutex mu_;
  std::vector<std::unique_ptr<odbc::Connection>> idle_;
  bool closed_ = false;
  std::string closedReason_ = "database is closed";
  RunningStatements running_;
  ReachabilityObserver observer_;
  std::atomic<std::uint64_t> connectionsMade_{0};
};

}  // namespace varlo::agent
