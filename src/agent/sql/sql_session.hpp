#pragma once
// One login session held for several batches: checks that hold per session
// (what the login may do, asked with the session's own permission functions)
// run their batches on one connection of the instance's pool. The session
// is cleaned like any borrowed connection when it ends: back to the system
// database, or dropped when that fails.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sql/connection_pool.hpp"
#include "agent/sql/row_reader.hpp"
#include "base/result.hpp"

namespace varlo::agent {

class SqlConnection;

class SqlSession {
 public:
  // Borrows a connection of `sql`'s pool; each batch may take `limit`.
  [[nodiscard]] static Result<SqlSession> Open(const SqlConnection& sql, std::chrono::milliseconds limit);
  SqlSession(SqlSession&& other) noexcept
      : pool_(other.pool_), lease_(std::move(other.lease_)), database_(std::move(other.database_)), limit_(other.limit_) {
    other.lease_.reset();
  }
  SqlSession& operator=(SqlSession&&) = delete;
  ~SqlSession();

  // The rows of the batch's first result set (none when it has none).
  [[nodiscard]] Result<std::vector<Row>> Rows(std::string_view batch);

 private:
  SqlSession(ConnectionPool& pool, ConnectionPool::Lease lease, std::string database, std::chrono::milliseconds limit)
      : pool_(&pool), lease_(std::move(lease)), database_(std::move(database)), limit_(limit) {}

  ConnectionPool* pool_;
  std::optional<ConnectionPool::Lease> lease_;
  std::string database_;
  std::chrono::milliseconds limit_;
};

}  // namespace varlo::agent
