// Reading what a statement may leave on its session.
#include <gtest/gtest.h>

#include "agent/sql/session_effects.hpp"

namespace varlo::agent {
namespace {

// Each row pairs a statement with the four flags ScanSessionEffects should raise. The first rows
// are look-alikes: the keywords sit in a string literal, a line comment, a nested block comment or
// a bracketed name, or SET only assigns a variable or a column, so all four flags stay false.
TEST(ScanSessionEffects, TellsSessionStatementsFromLookAlikes) {
  const struct {
    const char* sql;
    // SET TRANSACTION ISOLATION LEVEL and SET IMPLICIT_TRANSACTIONS count as settings, not as a
    // transaction; an EXEC counts as a transaction; a BEGIN ... END block does not.
    bool settings, transaction, temporaryObjects, database;
  } cases[] = {
      {"SELECT * FROM T", false, false, false, false},
      {"UPDATE T SET a = 1", false, false, false, false},
      {"update t set [a b]=1, t.c += 2, x.y.z -= 3", false, false, false, false},
      {"SET @v = 1", false, false, false, false},
      {"DECLARE @v int; SET @v=(SELECT 1)", false, false, false, false},
      {"SELECT 'SET NOCOUNT ON; BEGIN TRAN; USE x' AS t", false, false, false, false},
      {"SELECT 1 -- SET NOCOUNT ON\n", false, false, false, false},
      {"SELECT 1 /* outer /* SET LANGUAGE x */ BEGIN TRAN */", false, false, false, false},
      {"SELECT [SET NOCOUNT ON] FROM T", false, false, false, false},
      {"SELECT N'it''s SET ANSI_NULLS OFF' FROM T", false, false, false, false},
      {"SET NOCOUNT ON", true, false, false, false},
      {"set ansi_nulls, quoted_identifier off", true, false, false, false},
      {"SET TRANSACTION ISOLATION LEVEL SNAPSHOT", true, false, false, false},
      {"UPDATE T SET a = 1 SET LANGUAGE Czech", true, false, false, false},
      {"SET IMPLICIT_TRANSACTIONS ON", true, false, false, false},
      {"BEGIN TRANSACTION; UPDATE T SET a = 1", false, true, false, false},
      {"begin tran", false, true, false, false},
      {"BEGIN DISTRIBUTED TRANSACTION", false, true, false, false},
      {"BEGIN SELECT 1 END", false, false, false, false},
      {"EXEC dbo.DoIt", false, true, false, false},
      {"SELECT a INTO #t FROM T", false, false, true, false},
      {"CREATE TABLE #t (a int)", false, false, true, false},
      {"CREATE TABLE t (a int)", false, false, false, false},
      {"USE [X1_2023]", false, false, false, true},
  };
  // A SET LANGUAGE that follows an UPDATE's own SET clause still raises settings, as the Czech row
  // expects.
  for (const auto& c : cases) {
    // Every expectation streams the statement, so a failing row names itself.
    const SessionEffects e = ScanSessionEffects(c.sql);
    EXPECT_EQ(e.settings, c.settings) << c.sql;
    EXPECT_EQ(e.transaction, c.transaction) << c.sql;
    EXPECT_EQ(e.temporaryObjects, c.temporaryObjects) << c.sql;
    EXPECT_EQ(e.database, c.database) << c.sql;
  }
}

}  // namespace
}  // namespace varlo::agent
