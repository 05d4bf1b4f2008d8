#pragma once
// A pool of ODBC connections to one server, safe for concurrent use: each
// statement borrows a connection for its duration, so statements of different
// threads run in parallel on connections of their own. Connections are opened
// on demand without an upper limit; a few idle ones are kept for reuse, and a
// connection whose link broke is dropped rather than returned.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/sql/odbc.hpp"
#include "base/result.hpp"

namespace varlo::agent {

class ConnectionPool {
 public:
  // How many unused connections stay open for the next statements.
  static constexpr std::size_t kMaxIdle = 2;

  // Prepares the pool; no connection is made until the first one is needed.
  [[nodiscard]] static Result<std::shared_ptr<ConnectionPool>> Open(std::string connectionString,
                                                                  int loginTimeoutSeconds);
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

  // An idle connection, or a new one. Fails with the driver's message when
  // connecting fails, or with "database is closed" after Close.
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

 private:
  ConnectionPool(std::shared_ptr<odbc::Environment> env, std::string connectionString, int loginTimeoutSeconds)
      : env_(std::move(env)), connectionString_(std::move(connectionString)), loginTimeout_(loginTimeoutSeconds) {}
  void release(std::unique_ptr<odbc::Connection> connection);

  std::shared_ptr<odbc::Environment> env_;
  const std::string connectionString_;  // holds the password: never logged
  const int loginTimeout_;
  std::mutex mu_;
  std::vector<std::unique_ptr<odbc::Connection>> idle_;
  bool closed_ = false;
};

}  // namespace varlo::agent
