#pragma once
// One login session held for several batches: checks that hold per session
// (what the login may do, asked with the session's own permission functions)
// run their batches on one connection of the instance's pool. The session
// is cleaned like any borrowed connection when it ends: back to the system
// database, or dropped when that fails.
//
// Every driver call of the session (borrowing the connection, each batch,
// the clean-up) runs on a statement thread and its caller is answered by a
// bound, like the pool's other statements: a batch by its limit plus
// RunningStatements::kGrace, whatever the database does. A session whose
// call was given up on fails every later batch, and its connection is
// dropped once the call left behind returns.
#include <chrono>
#include <memory>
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
  SqlSession(SqlSession&& other) noexcept = default;
  SqlSession& operator=(SqlSession&&) = delete;
  ~SqlSession();

  // The rows of the batch's first result set (none when it has none).
  [[nodiscard]] Result<std::vector<Row>> Rows(std::string_view batch);

  // What the session shares with the statement threads doing its work.
  struct State;

 private:
  explicit SqlSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace varlo::agent
