#pragma once
// What a statement may leave behind on the connection it ran on, read from
// its text: the pool uses it to decide how to clean the connection before
// the next request borrows it.
#include <string_view>

namespace varlo::agent {

struct SessionEffects {
  // A session SET ("SET NOCOUNT ON", "SET TRANSACTION ISOLATION LEVEL ...",
  // "SET LANGUAGE ..."); not an assignment ("UPDATE T SET a = 1",
  // "SET @v = 1"), which changes nothing of the session.
  bool settings = false;
  // BEGIN TRAN[SACTION] / BEGIN DISTRIBUTED, or a procedure call (EXEC),
  // which may leave a transaction open.
  bool transaction = false;
  // A temporary object (CREATE TABLE #t, SELECT ... INTO #t, CREATE PROC #p),
  // which lives as long as the session.
  bool temporaryObjects = false;
  // A USE statement.
  bool database = false;
};

// Scans T-SQL text outside string literals, comments and quoted identifiers.
// Errs on the safe side: text that only looks like a session SET (for
// example "ALTER DATABASE d SET ...") counts as one.
SessionEffects ScanSessionEffects(std::string_view sql);

}  // namespace varlo::agent
