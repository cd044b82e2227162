#include "storage/sqlserver_publisher.h"

#include "storage/odbc_connection.h"

#include "storage/tests/support/sample_run_tables.h"
#include "storage/tests/support/standin_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;
using storage::DatabaseTarget;
using storage::RunTables;
using storage::testing::sampleRunTables;
using storage::testing::StandinStore;
using storage::testing::StandinTable;

namespace {

// Publishing goes through the real unixODBC driver manager into the stand-in driver built with
// these tests, which keeps its tables in a store file read back here.
class SqlServerPublisherTest : public ::testing::Test {
protected:
    QString storePath() const { return folder_.filePath("server.json"); }

    // `extraKeywords` is joined directly to the store path, so it must bring its own semicolon:
    // ";Refuse=1" gives "Store=<path>;Refuse=1". The single arg() call fills all three places at
    // once, so a percent sign in the path is not taken for a placeholder. The last member, the
    // name of the password variable, stays empty.
    DatabaseTarget target(const QString& extraKeywords = {}, const QString& schema = {}) const {
        return {QStringLiteral("DRIVER=%1;Server=tcp:standin,1433;Store=%2%3")
                    .arg(KIVO_ODBC_STANDIN_DRIVER, storePath(), extraKeywords),
                schema,
                {}};
    }

    // A failed load marks the test as failed and goes on with an empty store. EXPECT is needed
    // here, since a fatal ASSERT can only be used in a function returning void.
    StandinStore store() const {
        auto loaded = StandinStore::load(storePath());
        EXPECT_TRUE(loaded.ok()) << loaded.error.toStdString();
        return loaded.value.value_or(StandinStore{});
    }

    // The rows of one table that belong to `runId`.
    QList<QList<QVariant>> rowsOf(const QString& schema, const QString& table,
                                  const QString& runId) const {
        // Held in a variable so that the table found in it stays valid while its rows are copied.
        const StandinStore current = store();
        const StandinTable* found = current.find(schema, table);
        QList<QList<QVariant>> rows;
        // A missing table reads the same as one without rows for the run; a test that must tell
        // them apart asks find() itself.
        if (found == nullptr)
            return rows;
        for (const auto& row : found->rows) {
            // Relies on the run id being the first column of the table.
            if (row.value(0).toString() == runId)
                rows.append(row);
        }
        return rows;
    }

    QStringList journal() const { return storage::testing::readStandinJournal(storePath()); }

    // GoogleTest builds a new fixture for each test, so each starts with an empty folder, which is
    // deleted together with the store when the fixture goes.
    QTemporaryDir folder_;
};

} // namespace

TEST_F(SqlServerPublisherTest, CreatesTablesInDboAndStoresEveryValueType) {
    ASSERT_TRUE(storage::hasSqlServerSupport());
    const Status status = storage::publishSqlServer(sampleRunTables("run-1"), target());
    ASSERT_TRUE(status.ok()) << status.error.toStdString();

    const StandinStore current = store();
    ASSERT_EQ(current.tables.size(), 3);
    const StandinTable* runs = current.find("dbo", "kivo_runs");
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->primaryKey, QStringList{"run_id"});
    EXPECT_EQ(runs->columns[0].type, "NVARCHAR(400)");
    EXPECT_TRUE(runs->columns[0].notNull);
    EXPECT_EQ(runs->columns[1].type, "DATETIME2");
    // The store holds values as texts: 0.94999999999999996 is 0.95 at 17 significant digits, and
    // the one missing value stays a null QVariant.
    EXPECT_EQ(runs->rows, (QList<QList<QVariant>>{{"run-1", "2025-01-31 09:05:00.000",
                                                   "0.94999999999999996", "1", QVariant(), "1"}}));

    const auto policies = rowsOf("dbo", "kivo_policy_results", "run-1");
    // Each row brings its own edge cases: the first an awkward text and an integer beyond 32 bits,
    // the second an overlong text and NULLs, the third an empty text.
    ASSERT_EQ(policies.size(), 3);
    EXPECT_EQ(policies[0][2].toString(), storage::testing::trickyText());
    EXPECT_EQ(policies[0][4].toString(), "9000000000");
    EXPECT_EQ(policies[1][2].toString(), QString(400, QLatin1Char('x'))) << "cut to 400 characters";
    EXPECT_TRUE(policies[1][3].isNull()) << "NaN is stored as NULL";
    EXPECT_TRUE(policies[1][4].isNull());
    EXPECT_EQ(policies[2][2].toString(), QString());
    EXPECT_FALSE(policies[2][2].isNull()) << "an empty text is not NULL";
    EXPECT_EQ(rowsOf("dbo", "kivo_batch_series", "run-1").size(), 3);

    // Autocommit is off from the start; tables are made and cleared last to first.
    const QStringList events = journal();
    // Fatal, because the next lines index the first three entries.
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events[0], "CONNECT");
    EXPECT_EQ(events[1], "AUTOCOMMIT OFF");
    // kivo_batch_series is the last of the three sample tables, so its CREATE has to come first.
    EXPECT_EQ(events[2], "CREATE TABLE dbo.kivo_batch_series");
    EXPECT_TRUE(events.contains("COMMIT"));
    EXPECT_FALSE(events.contains("ROLLBACK"));
}

TEST_F(SqlServerPublisherTest, RepublishingReplacesOnlyThatRunsRows) {
    // The second argument sets the number of kivo_batch_series rows. Ending with 5 for run-1 and
    // not 4 + 5 shows that its old rows were deleted; the 2 left for run-2 show that the delete
    // was limited to one run.
    ASSERT_TRUE(storage::publishSqlServer(sampleRunTables("run-1", 4), target()).ok());
    ASSERT_TRUE(storage::publishSqlServer(sampleRunTables("run-2", 2), target()).ok());
    RunTables again = sampleRunTables("run-1", 5);
    ASSERT_TRUE(storage::publishSqlServer(again, target()).ok());

    EXPECT_EQ(rowsOf("dbo", "kivo_batch_series", "run-1").size(), 5);
    EXPECT_EQ(rowsOf("dbo", "kivo_batch_series", "run-2").size(), 2);
    EXPECT_EQ(rowsOf("dbo", "kivo_runs", "run-1").size(), 1);
    EXPECT_EQ(rowsOf("dbo", "kivo_policy_results", "run-1").size(), 3);
}

TEST_F(SqlServerPublisherTest, InsertsInArraysOfAThousandRows) {
    ASSERT_TRUE(storage::publishSqlServer(sampleRunTables("run-1", 2500), target()).ok());
    // 2500 rows go out as two full arrays and a rest of 500. The journal entry ends in the row
    // count, so the list shows both the sizes and their order.
    QStringList inserts = journal().filter("INSERT dbo.kivo_batch_series");
    EXPECT_EQ(inserts,
              (QStringList{"INSERT dbo.kivo_batch_series 1000", "INSERT dbo.kivo_batch_series 1000",
                           "INSERT dbo.kivo_batch_series 500"}));
    const auto rows = rowsOf("dbo", "kivo_batch_series", "run-1");
    ASSERT_EQ(rows.size(), 2500);
    // Index 1999 is the last row of the second array and 2499 the last of the short third one, so
    // a wrong offset at either edge would show up as a wrong value.
    EXPECT_EQ(rows[1999][1].toString(), "2000");
    EXPECT_EQ(rows[2499][2].toString(), "1250");
}

// The driver reports success with information for the array while one row failed: the row's
// status says so, and the publication must roll back rather than commit without that row.
TEST_F(SqlServerPublisherTest, ARowFailedInsideASuccessfulArrayRollsEverythingBack) {
    ASSERT_TRUE(storage::publishSqlServer(sampleRunTables("run-1", 3), target()).ok());
    // With arrays of 1000, row 1500 is the 500th of the second array. The message must count from
    // the start of the table, so the 1000 rows already sent are added to the position within the
    // array.
    const Status status = storage::publishSqlServer(sampleRunTables("run-1", 2500),
                                                    target(";FailRow=kivo_batch_series:1500"));
    EXPECT_EQ(status.error.toStdString(),
              "SQL Server insert into kivo_batch_series: row 1500 failed: "
              "[HY000] The test server refused this row (FailRow).");
    // These three rows were deleted and 1000 new ones inserted before the failure, all in one
    // transaction, so only a rollback can bring them back.
    EXPECT_EQ(rowsOf("dbo", "kivo_batch_series", "run-1").size(), 3) << "the old rows stay";
    EXPECT_EQ(journal().last(1), QStringList{"DISCONNECT"});
    // The journal spans both publications: a single ROLLBACK means that the first one ended
    // without any.
    EXPECT_EQ(journal().filter("ROLLBACK").size(), 1);
}

TEST_F(SqlServerPublisherTest, FailuresAreReportedWithTheDriversDiagnostics) {
    RunTables duplicate = sampleRunTables("run-1");
    // tables[1] is kivo_policy_results, whose first row already has the key P1, so the third row
    // collides with it and is reported as row 3, counted from 1.
    duplicate.tables[1].rows[2][1] = "P1";
    RunTables nullKey = sampleRunTables("run-1", 1);
    // With a single row in kivo_batch_series the bad key fails the whole array. The driver then
    // reports an error for the call itself, and the message carries no row number.
    nullKey.tables[2].rows[0][1] = QVariant();
    struct Case {
        const char* name;
        RunTables tables;
        QString keywords;
        QString error;
    };
    // The prefix tells the stage that failed: connecting, inserting into a named table, or plain
    // "SQL Server" for the commit. The SQLSTATE in brackets and the driver's text follow. In the
    // last case the driver will not turn autocommit off, and the publisher must stop there: going
    // on would store each statement for good, and the refused row in kivo_batch_series could no
    // longer undo the earlier ones.
    const Case cases[] = {
        {"connection refused", sampleRunTables("run-1"), ";Refuse=1",
         "SQL Server connection failed: [08001] TCP Provider: Connection refused"},
        {"duplicate key in one row of the array",
         duplicate,
         {},
         "SQL Server insert into kivo_policy_results: row 3 failed: [23000] Violation of PRIMARY "
         "KEY "
         "constraint 'PK_kivo_policy_results'. Cannot insert duplicate key in object "
         "'dbo.kivo_policy_results'. The duplicate key value is (run-1, P1)."},
        {"every row of the array fails",
         nullKey,
         {},
         "SQL Server insert into kivo_batch_series: [23000] Cannot insert the value NULL into "
         "column "
         "'projection_year', table 'dbo.kivo_batch_series'; column does not allow nulls. INSERT "
         "fails."},
        {"failed commit", sampleRunTables("run-1"), ";FailCommit=1",
         "SQL Server: [40001] The transaction could not be committed and was rolled back."},
        {"driver keeps autocommit on", sampleRunTables("run-1"),
         ";NoManualCommit=1;FailRow=kivo_batch_series:2",
         "SQL Server connection failed: [HYC00] Optional feature not implemented"},
    };
    for (const Case& c : cases) {
        const Status status = storage::publishSqlServer(c.tables, target(c.keywords));
        EXPECT_EQ(status.error.toStdString(), c.error.toStdString()) << c.name;
        // Stricter than finding no rows: the tables created in the same transaction must be gone
        // too, since SQL Server rolls back CREATE TABLE. The cases share one store, so a leftover
        // would also fail those after it.
        EXPECT_TRUE(store().tables.isEmpty()) << c.name << ": nothing of the publication remains";
    }
    // count() compares whole entries, so DISCONNECT is not taken for CONNECT; filter() looks for a
    // substring and would match both.
    EXPECT_EQ(journal().count("CONNECT"), journal().count("DISCONNECT"))
        << "every connection is closed";
}

TEST_F(SqlServerPublisherTest, AMissingDriverFailsToConnect) {
    // The driver manager cannot load this library, so the diagnostic is its own. Only the
    // beginning is compared, as the rest is unixODBC's wording.
    const DatabaseTarget target{"DRIVER=/nonexistent/libnothing.so;Store=" + storePath(), {}, {}};
    const Status status = storage::publishSqlServer(sampleRunTables("run-1"), target);
    EXPECT_TRUE(status.error.startsWith("SQL Server connection failed: [01000] "))
        << status.error.toStdString();
}

TEST_F(SqlServerPublisherTest, SchemaNamesAreEscapedInEveryStatement) {
    // The apostrophe would end a string literal and the bracket a quoted identifier, so this name
    // needs both kinds of escaping.
    const QString schema = "o'brien]s";
    const Status status = storage::publishSqlServer(sampleRunTables("run-1"), target({}, schema));
    ASSERT_TRUE(status.ok()) << status.error.toStdString();
    const StandinStore current = store();
    EXPECT_EQ(current.schemas, QStringList{schema});
    ASSERT_NE(current.find(schema, "kivo_runs"), nullptr);
    EXPECT_EQ(rowsOf(schema, "kivo_batch_series", "run-1").size(), 3);
    // A second publication finds the schema and the tables and creates nothing.
    ASSERT_TRUE(storage::publishSqlServer(sampleRunTables("run-1"), target({}, schema)).ok());
    // One schema and three tables, all from the first publication; a second round of creating
    // would raise the count.
    EXPECT_EQ(journal().filter("CREATE").size(), 4);
}

TEST_F(SqlServerPublisherTest, PasswordComesFromTheNamedVariableWithBracesEscaped) {
    StandinStore server;
    // ODBC wraps a value with special characters in braces and doubles each closing brace, so this
    // one travels as {p}}w;d{ 1}. Unescaped, the semicolon would end the value early.
    server.password = "p}w;d{ 1";
    ASSERT_TRUE(server.save(storePath()).isEmpty());

    DatabaseTarget withPassword = target();
    withPassword.passwordEnv = "KIVO_TEST_SQLSERVER_PASSWORD";
    qputenv("KIVO_TEST_SQLSERVER_PASSWORD", "p}w;d{ 1");
    const Status status = storage::publishSqlServer(sampleRunTables("run-1"), withPassword);
    EXPECT_TRUE(status.ok()) << status.error.toStdString();

    // An empty password must still reach the server and come back as its login error; the last
    // call expects the same from a target that names no variable.
    qputenv("KIVO_TEST_SQLSERVER_PASSWORD", "");
    EXPECT_EQ(storage::publishSqlServer(sampleRunTables("run-1"), withPassword).error,
              "SQL Server connection failed: [28000] Login failed for user.");
    // The environment belongs to the whole test process, so the variable must not outlive this
    // test. Only EXPECT checks stand between setting and unsetting it, and those do not return
    // early.
    qunsetenv("KIVO_TEST_SQLSERVER_PASSWORD");
    EXPECT_EQ(storage::publishSqlServer(sampleRunTables("run-1"), target()).error,
              "SQL Server connection failed: [28000] Login failed for user.");
}

TEST_F(SqlServerPublisherTest, QueryReturnsRowsAsTextCutToOneBuffer) {
    StandinStore server;
    server.tables.append(
        {"dbo", "notes", {{"id", "BIGINT", true}, {"body", "NVARCHAR(MAX)", false}}, {}, {}});
    server.tables.append({"dbo", "empty", {{"id", "BIGINT", true}}, {}, {}});
    // The 5000 characters are more than one read buffer takes; the NULL and the non-ASCII letter
    // check that neither is altered on the way.
    server.tables[0].rows = {{"1", QString(5000, QLatin1Char('a'))}, {"2", QVariant()}, {"3", "é"}};
    ASSERT_TRUE(server.save(storePath()).isEmpty());

    const auto rows = storage::querySqlServer(target(), "SELECT * FROM [dbo].[notes]");
    ASSERT_TRUE(rows.ok()) << rows.error.toStdString();
    ASSERT_EQ(rows.value->size(), 3);
    EXPECT_EQ((*rows.value)[0][0], QVariant("1"));
    // 4095 characters and the terminating null fill a buffer of 4096. The cut is not an error: the
    // query still succeeds.
    EXPECT_EQ((*rows.value)[0][1].toString(), QString(4095, QLatin1Char('a')));
    EXPECT_TRUE((*rows.value)[1][1].isNull());
    EXPECT_EQ((*rows.value)[2][1].toString(), "é");

    // No rows is a success with an empty list, distinct from a failure, which carries an error.
    const auto none = storage::querySqlServer(target(), "SELECT * FROM empty");
    ASSERT_TRUE(none.ok()) << none.error.toStdString();
    EXPECT_TRUE(none.value->isEmpty());

    EXPECT_EQ(storage::querySqlServer(target(), "SELECT * FROM [dbo].[missing]").error,
              "SQL Server: [42S02] Invalid object name 'dbo.missing'.");
    EXPECT_EQ(storage::querySqlServer(target(";Refuse=1"), "SELECT * FROM empty").error,
              "SQL Server connection failed: [08001] TCP Provider: Connection refused");

    // With autocommit off a query leaves a transaction open, which the server will not
    // disconnect from: it is rolled back so that every connection really closes.
    const QStringList events = journal();
    // Four queries ran, but the refused one leaves no CONNECT entry. The three counted include the
    // query on the missing table.
    EXPECT_EQ(events.count("CONNECT"), 3);
    EXPECT_EQ(events.count("DISCONNECT"), 3);
    // These entries belong to the query on the missing table, the last one that connected: a
    // failed statement also has to end its transaction before the connection closes.
    EXPECT_EQ(events.last(2).join(", ").toStdString(), "ROLLBACK, DISCONNECT");
}

// Publishes to a real server when KIVO_TEST_SQLSERVER holds an ODBC connection string (driver,
// server, database and user; the password, if any, in KIVO_TEST_SQLSERVER_PASSWORD).
TEST(SqlServerPublisherRealServer, PublishesAndReadsBack) {
    const QString location = qEnvironmentVariable("KIVO_TEST_SQLSERVER");
    if (location.isEmpty())
        GTEST_SKIP() << "KIVO_TEST_SQLSERVER names no SQL Server connection string";
    const DatabaseTarget target{location, "kivo_test", "KIVO_TEST_SQLSERVER_PASSWORD"};
    // The queries below repeat this id as a literal, so change them together. Being fixed, it also
    // lets a later run replace the rows of an earlier one.
    const QString runId = "real-server-test";
    ASSERT_TRUE(storage::publishSqlServer(sampleRunTables(runId, 1500), target).ok());
    // The second publication finds the tables in place and must delete before it inserts, so the
    // count stays at 1500 and does not reach 3000. That many rows also need more than one array.
    const Status again = storage::publishSqlServer(sampleRunTables(runId, 1500), target);
    ASSERT_TRUE(again.ok()) << again.error.toStdString();
    const auto count = storage::querySqlServer(
        target,
        "SELECT COUNT(*) FROM [kivo_test].[kivo_batch_series] WHERE [run_id] = 'real-server-test'");
    ASSERT_TRUE(count.ok()) << count.error.toStdString();
    // value(0) gives a default value when the list is empty, so a missing row fails the comparison
    // and does not crash the test.
    EXPECT_EQ(count.value->value(0).value(0).toString(), "1500");
    const auto label = storage::querySqlServer(
        target, "SELECT [label] FROM [kivo_test].[kivo_policy_results] WHERE [pol_number] = 'P1' "
                "AND [run_id] = 'real-server-test'");
    ASSERT_TRUE(label.ok()) << label.error.toStdString();
    EXPECT_EQ(label.value->value(0).value(0).toString(), storage::testing::trickyText());
}

// A connection handed on keeps its one handle and transaction; the moved-from owner holds none
// and closes nothing.
TEST_F(SqlServerPublisherTest, ConnectionsMoveWithTheirHandle) {
    storage::OdbcConnection first(target());
    ASSERT_TRUE(first.error().isEmpty()) << first.error().toStdString();
    const SQLHDBC handle = first.handle();
    storage::OdbcConnection second(std::move(first));
    EXPECT_EQ(first.handle(), nullptr);
    EXPECT_EQ(second.handle(), handle);
    // Opened with a connection of its own, so that the move assignment also meets a target that
    // already holds a handle.
    storage::OdbcConnection third(target({}, {}));
    third = std::move(second);
    EXPECT_EQ(third.handle(), handle);
    // A commit through the handle after two moves shows that the connection itself is still
    // usable.
    EXPECT_TRUE(third.endTransaction(true).ok());
}
