/*
 * Exercises the life of a DuckSession: opening it, running statements through exec(), reporting
 * failures as a Status, and handing the session over by move. State made by one exec() has to be
 * visible to the next one on the same session, and to no other session.
 */
#include "storage/duck_session.h"

#include <gtest/gtest.h>

#include <utility>

namespace kivo::storage {
namespace {

TEST(DuckSession, OpensAndRunsStatements) {
    DuckSession session;
    ASSERT_TRUE(session.error().isEmpty()) << session.error().toStdString();
    ASSERT_NE(session.connection(), nullptr);
    EXPECT_TRUE(session.exec("CREATE TABLE t (x INTEGER)").ok());
    EXPECT_TRUE(session.exec("INSERT INTO t VALUES (1), (2)").ok());
    EXPECT_TRUE(session.exec("SELECT * FROM t").ok());
}

TEST(DuckSession, ReportsEngineErrorsBehindPrefix) {
    DuckSession session;
    const Status status = session.exec("SELECT * FROM missing_table");
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error.startsWith("DuckDB: ")) << status.error.toStdString();
    // The engine's own message must survive behind the prefix, since it names the table.
    EXPECT_TRUE(status.error.contains("missing_table")) << status.error.toStdString();
}

TEST(DuckSession, SessionsArePrivateAndMoveOnly) {
    DuckSession first;
    ASSERT_TRUE(first.exec("CREATE TABLE only_here (x INTEGER)").ok());
    // A second session opened while the first is alive must not find its table.
    DuckSession second;
    EXPECT_FALSE(second.exec("SELECT * FROM only_here").ok());

    DuckSession moved(std::move(first));
    EXPECT_EQ(first.connection(), nullptr);
    EXPECT_FALSE(first.exec("SELECT 1").ok()); // refused, never handed to the engine
    EXPECT_TRUE(moved.exec("SELECT * FROM only_here").ok());
    // Move assignment replaces the database that second had opened itself, so the lookup that
    // failed above now succeeds.
    second = std::move(moved);
    EXPECT_TRUE(second.exec("SELECT * FROM only_here").ok());
}

} // namespace
} // namespace kivo::storage
