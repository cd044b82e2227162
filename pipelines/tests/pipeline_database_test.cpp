/*
 * Tests the database layer under the pipeline steps against a real DuckDB. The LockedSession tests
 * apply limitResources and then lockDown, and check that files, extensions and settings are out of
 * reach while ordinary tables still work. The remaining tests use unlocked sessions to cover the
 * one-statement rule, the step context in failures, the conversion of results to text and the
 * quoting of names. Expected failures are compared with DuckDB's own wording, so a different
 * DuckDB may need new texts here.
 */
#include "pipelines/database/pipeline_database.h"

#include "storage/sql_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::storage;

namespace {

// The first line of a failure; DuckDB adds the statement's text with a caret after it.
QString firstLine(const QString& text) {
    // A text without a line break comes back whole, so this also fits the one-line failures and
    // the empty text of a success.
    return text.section(QLatin1Char('\n'), 0, 0);
}

QString settingOf(DuckSession& session, const QString& name) {
    const auto value = queryText(session, QStringLiteral("SELECT current_setting(%1)")
                                              .arg(sqlString(name)));
    EXPECT_TRUE(value.ok()) << value.error.toStdString();
    // A setting that is NULL reads as the word NULL, which keeps it apart from one that is empty.
    return value ? value->rows.value(0).value(0).value_or(QStringLiteral("NULL")) : QString();
}

// Despite its name, the session is not yet locked after SetUp. Each test locks it itself, because
// some must change settings first and the lock cannot be undone.
class LockedSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session_.error().isEmpty());
        // The file really exists and is readable, so a refused read comes from the lock and not
        // from a missing file.
        QFile file(dir_.filePath("secret.csv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a,b\n1,2\n");
        file.close();
        ASSERT_TRUE(session_.exec("CREATE TABLE s0 AS SELECT 1 AS a").ok());
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Members are destroyed in reverse order, so the session closes before the folder it may use
    // is removed.
    QTemporaryDir dir_;
    DuckSession session_;
};

TEST_F(LockedSession, RefusesEveryWayOutWithDuckDbsOwnText) {
    ASSERT_TRUE(limitResources(session_).ok());
    ASSERT_TRUE(lockDown(session_).ok());
    const QString secret = path("secret.csv");
    const QString out = path("out.csv");
    const QString attached = path("other.duckdb");
    struct Case {
        QString sql;
        QString error; // the first line of the failure
    };
    // The %1 stays open here; each case fills in the path, or below the option name, that DuckDB
    // should report.
    const QString fileRefused =
        QStringLiteral("DuckDB: Permission Error: Cannot access file \"%1\" - file system "
                       "operations are disabled by configuration");
    const QString locked = QStringLiteral("DuckDB: Invalid Input Error: Cannot change "
                                          "configuration option \"%1\" - the configuration has "
                                          "been locked");
    // The cases cover reading by function and by bare file name, writing, attaching, a web
    // address, extensions, secrets and settings. Even SET threads = 1, which would loosen nothing,
    // is refused: the lock blocks every change, not only risky ones. The secret fails for another
    // reason, as its type belongs to an extension that is not loaded.
    const Case cases[] = {
        {QStringLiteral("SELECT * FROM read_csv(%1)").arg(sqlString(secret)), fileRefused.arg(secret)},
        {QStringLiteral("SELECT * FROM %1").arg(sqlString(secret)), fileRefused.arg(secret)},
        {QStringLiteral("SELECT * FROM read_text('/etc/passwd')"),
         fileRefused.arg("/etc/passwd")},
        {QStringLiteral("COPY s0 TO %1").arg(sqlString(out)), fileRefused.arg(out)},
        {QStringLiteral("ATTACH %1").arg(sqlString(attached)), fileRefused.arg(attached)},
        {QStringLiteral("SELECT * FROM read_csv('https://example.com/data.csv')"),
         fileRefused.arg("https://example.com/data.csv")},
        {QStringLiteral("LOAD httpfs"),
         "DuckDB: Permission Error: Loading external extensions is disabled through configuration"},
        {QStringLiteral("CREATE SECRET leak (TYPE s3, KEY_ID 'k', SECRET 's')"),
         "DuckDB: Invalid Input Error: Secret type 's3' does not exist, but it exists in the "
         "httpfs extension."},
        {QStringLiteral("SET enable_external_access = true"), locked.arg("enable_external_access")},
        {QStringLiteral("SET lock_configuration = false"), locked.arg("lock_configuration")},
        {QStringLiteral("RESET lock_configuration"), locked.arg("lock_configuration")},
        {QStringLiteral("SET memory_limit = '100GB'"), locked.arg("memory_limit")},
        {QStringLiteral("SET temp_directory = '/tmp'"), locked.arg("temp_directory")},
        {QStringLiteral("SET autoinstall_known_extensions = true"),
         locked.arg("autoinstall_known_extensions")},
        {QStringLiteral("SET autoload_known_extensions = true"),
         locked.arg("autoload_known_extensions")},
        {QStringLiteral("SET allowed_directories = ['/']"), locked.arg("allowed_directories")},
        {QStringLiteral("SET threads = 1"), locked.arg("threads")},
    };
    for (const Case& c : cases) {
        // All cases share one session, so the refusals also have to leave it usable for the CREATE
        // TABLE at the end.
        const Status status = session_.exec(c.sql);
        EXPECT_EQ(firstLine(status.error), c.error) << c.sql.toStdString();
    }
    // INSTALL is refused before it can reach the network; the folder it names is the user's.
    EXPECT_TRUE(session_.exec("INSTALL httpfs")
                    .error.startsWith("DuckDB: Permission Error: Cannot access directory"));
    // The database itself still works.
    EXPECT_TRUE(session_.exec("CREATE TABLE s1 AS SELECT a + 1 AS b FROM s0").ok());
}

// Points the temporary folder at the one holding secret.csv, then compares a partly locked session
// with a fully locked one.
TEST_F(LockedSession, LeavesNoTemporaryFolderReadable) {
    // DuckDB lets a locked database read what lies in its temporary folder.
    ASSERT_TRUE(session_.exec(QStringLiteral("SET temp_directory = %1").arg(sqlString(dir_.path())))
                    .ok());
    const QString read = QStringLiteral("SELECT * FROM read_csv(%1)").arg(sqlString(path("secret.csv")));
    {
        // This is the control: with external access off and the configuration locked, but the
        // temporary folder kept, the same read succeeds. Without it, the refusal below could not
        // be credited to the full lock-down.
        DuckSession halfLocked;
        ASSERT_TRUE(halfLocked.exec(QStringLiteral("SET temp_directory = %1")
                                        .arg(sqlString(dir_.path())))
                        .ok());
        ASSERT_TRUE(halfLocked.exec("SET enable_external_access = false").ok());
        ASSERT_TRUE(halfLocked.exec("SET lock_configuration = true").ok());
        EXPECT_TRUE(halfLocked.exec(read).ok()) << "the escape the full lock-down closes";
    }
    // The folder was set on this session above, so these two calls have to take it away again
    // before the configuration is locked.
    ASSERT_TRUE(limitResources(session_).ok());
    ASSERT_TRUE(lockDown(session_).ok());
    EXPECT_EQ(firstLine(session_.exec(read).error),
              QStringLiteral("DuckDB: Permission Error: Cannot access file \"%1\" - file system "
                             "operations are disabled by configuration")
                  .arg(path("secret.csv")));
}

TEST_F(LockedSession, SettingsAfterLockDown) {
    ASSERT_TRUE(limitResources(session_).ok());
    ASSERT_TRUE(lockDown(session_).ok());
    EXPECT_EQ(settingOf(session_, "temp_directory"), "");
    // DuckDB reports the limit in binary units: 4 GB would read as 4,000,000,000 / 1,073,741,824,
    // about 3.7 GiB.
    EXPECT_EQ(settingOf(session_, "memory_limit"), "3.7 GiB");
    EXPECT_EQ(settingOf(session_, "enable_external_access"), "false");
    EXPECT_EQ(settingOf(session_, "lock_configuration"), "true");
    EXPECT_EQ(settingOf(session_, "autoinstall_known_extensions"), "false");
    EXPECT_EQ(settingOf(session_, "autoload_known_extensions"), "false");
}

TEST(ExecOneStatement, RefusesMoreThanOneStatement) {
    DuckSession session;
    ASSERT_TRUE(session.exec("CREATE TABLE s0 AS SELECT 1 AS a").ok());
    struct Case {
        const char* sql;
        const char* error;
    };
    // A closing semicolon does not count as another statement. The parenthesised (1) in the s4
    // case sees to it that brackets do not upset the count, and the last two cases show that a
    // single faulty statement keeps DuckDB's own message.
    const Case cases[] = {
        {"CREATE TABLE s1 AS SELECT * FROM s0", ""},
        {"CREATE TABLE s2 AS SELECT * FROM s0;", ""},
        {"CREATE TABLE s3 AS SELECT * FROM s0; DELETE FROM s0",
         "only one SQL statement is allowed, found 2."},
        {"CREATE TABLE s4 AS SELECT (1) AS x FROM s0; DROP TABLE s0; SELECT (1) AS y FROM s0",
         "only one SQL statement is allowed, found 3."},
        {"CREATE TABLE s5 AS SELEC 1", "DuckDB: Parser Error: syntax error at or near \"SELEC\""},
        {"CREATE TABLE s6 AS SELECT missing FROM s0",
         "DuckDB: Binder Error: Referenced column \"missing\" not found in FROM clause!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstLine(execOneStatement(session, c.sql).error), c.error) << c.sql;
    // The surplus statements must be refused before the first one runs: s0 still has its row, and
    // s3 was not created.
    EXPECT_EQ(queryText(session, "SELECT count(*) FROM s0").value->rows.first().first(), "1");
    // This text lacks the "DuckDB: " in front, which exec and execOneStatement add and queryText
    // does not.
    EXPECT_EQ(queryText(session, "SELECT count(*) FROM s3").error.section('\n', 0, 0),
              "Catalog Error: Table with name s3 does not exist!");
}

TEST(ExecStep, PrefixesTheStepsContext) {
    DuckSession session;
    PipelineContext context{session, {}};
    // The context is put before the failure with a colon and a space; the message itself stays as
    // execOneStatement words it.
    EXPECT_EQ(firstLine(execStep(context, "SELECT 1; SELECT 2", "p.pipeline.json step 1 (sql)").error),
              "p.pipeline.json step 1 (sql): only one SQL statement is allowed, found 2.");
    EXPECT_TRUE(execStep(context, "CREATE TABLE t AS SELECT 1 AS a", "ctx").ok());
}

TEST(QueryText, RendersEveryValueAsDuckDbText) {
    DuckSession session;
    PipelineContext context{session, {}};
    // The table name holds a space and a quote, and one column name is not ASCII, so quoting and
    // UTF-8 are tested along with the values. The casts fix the column types.
    ASSERT_TRUE(session
                    .exec("CREATE TABLE \"we \"\"ird\" AS SELECT * FROM (VALUES "
                          "(1, 'a', 0.1::DOUBLE, [1, 2], DATE '2024-02-29', TRUE), "
                          "(2, NULL, NULL, NULL, NULL, NULL)) v(\"n\", \"tëxt\", d, l, day, flag)")
                    .ok());
    // Descending order puts the row with n = 2, the one full of NULLs, first.
    const auto result = queryText(session, "SELECT * FROM \"we \"\"ird\" ORDER BY n DESC");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result->columns, (QStringList{"n", "tëxt", "d", "l", "day", "flag"}));
    ASSERT_EQ(result->rows.size(), 2);
    // Each {} is an empty optional: a NULL arrives as no value, not as an empty text.
    const QList<std::optional<QString>> nulls{"2", {}, {}, {}, {}, {}};
    const QList<std::optional<QString>> values{"1", "a", "0.1", "[1, 2]", "2024-02-29", "true"};
    EXPECT_EQ(result->rows[0], nulls);
    EXPECT_EQ(result->rows[1], values);

    // countRows and columnNames take the plain name and quote it themselves, unlike the SQL above,
    // where the quote is doubled by hand. A missing table gives 0 rows and no columns, so the
    // caller cannot tell it from an empty one by the count alone.
    EXPECT_EQ(countRows(context, "we \"ird"), 2);
    EXPECT_EQ(countRows(context, "missing"), 0);
    EXPECT_EQ(columnNames(context, "we \"ird"), (QStringList{"n", "tëxt", "d", "l", "day", "flag"}));
    EXPECT_TRUE(columnNames(context, "missing").isEmpty());
    EXPECT_EQ(firstLine(queryText(session, "SELECT nope FROM \"we \"\"ird\"").error),
              "Binder Error: Referenced column \"nope\" not found in FROM clause!");
}

// DuckDB hands out results in chunks of 2048 rows by default, so 5000 rows arrive as 2048, 2048
// and 904.
TEST(QueryText, ReadsResultsLongerThanOneChunk) {
    DuckSession session;
    const auto result = queryText(session, "SELECT range AS n FROM range(5000)");
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->rows.size(), 5000);
    EXPECT_EQ(result->rows[4999].first(), "4999");
    // Row 2048 is the first of the second chunk, where a wrong offset between chunks would show.
    EXPECT_EQ(result->rows[2048].first(), "2048");
}

TEST(QuoteIdentifier, DoublesQuotes) {
    EXPECT_EQ(quoteIdentifier("A"), "\"A\"");
    // Only the quote mark is escaped, by doubling it; spaces and the ü pass through unchanged.
    EXPECT_EQ(quoteIdentifier("a \"b\" ü"), "\"a \"\"b\"\" ü\"");
    EXPECT_EQ(quoteIdentifier(""), "\"\"");
}

} // namespace
