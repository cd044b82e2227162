/*
 * Tests the guard that keeps a pipeline step from calling DuckDB functions that change settings or
 * state, or that run SQL given as text. Each statement under test meets a fresh LockedDatabase, so
 * no call can influence the next. Changes are found by comparing the text of allSettings before
 * and after a call. One test goes through execStep, while the others ask refuseActingFunctions
 * directly, one of them with names it first finds by probing DuckDB itself.
 */
#include "pipelines/database/function_guard.h"

#include "pipelines/database/pipeline_database.h"
#include "storage/sql_text.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::storage;

namespace {

// Every setting of the database and its value, in one text.
QString allSettings(DuckSession& session) {
    // Sorting by name makes two snapshots comparable as plain text. Without coalesce a NULL value
    // would make its whole entry NULL, and string_agg would drop it.
    const auto settings =
        queryText(session, "SELECT string_agg(name || '=' || coalesce(value, 'NULL'), '; ' "
                           "ORDER BY name) FROM duckdb_settings()");
    EXPECT_TRUE(settings.ok()) << settings.error.toStdString();
    return settings ? settings->rows.value(0).value(0).value_or(QString()) : QString();
}

// A database as a run has it when its steps start.
struct LockedDatabase {
    explicit LockedDatabase(bool loggingOn = false) {
        EXPECT_TRUE(session.error().isEmpty());
        if (loggingOn) {
            EXPECT_TRUE(session.exec("SELECT * FROM enable_logging()").ok());
        }
        // The limits come before the lock, since a locked database refuses changes to settings
        // such as memory_limit.
        EXPECT_TRUE(limitResources(session).ok());
        EXPECT_TRUE(session.exec("CREATE TABLE s0 AS SELECT 1 AS a").ok());
        EXPECT_TRUE(lockDown(session).ok());
    }

    // The context is initialised from the session, so the session has to be declared first.
    DuckSession session;
    PipelineContext context{session};
};

TEST(FunctionGuard, RefusedCallsChangeNoSetting) {
    QTemporaryDir logs;
    const QString logFile = logs.filePath("duckdb.log");
    // The first call names a log file, so logging that did start could also show up on disk.
    const QString calls[] = {
        QStringLiteral("enable_logging(storage = 'file', storage_path = %1)").arg(sqlString(logFile)),
        QStringLiteral("enable_logging()"),
    };
    for (const QString& call : calls) {
        LockedDatabase database;
        const QString settings = allSettings(database.session);
        // The call sits in a scalar subquery inside the SELECT list, so a guard that looked only
        // at the outer FROM would miss it.
        const Status run = execStep(
            database.context,
            QStringLiteral("CREATE TABLE s1 AS SELECT (SELECT count(*) FROM %1) AS x FROM s0")
                .arg(call),
            "p.pipeline.json step 1 (derive)");
        EXPECT_EQ(run.error, "p.pipeline.json step 1 (derive): the DuckDB function enable_logging "
                             "is not allowed in a pipeline step: it changes the database's "
                             "settings or state.")
            << call.toStdString();
        EXPECT_EQ(allSettings(database.session), settings) << call.toStdString();
        EXPECT_EQ(queryText(database.session, "SELECT current_setting('enable_logging')")
                      ->rows.value(0).value(0),
                  "0");
        // The query has to fail: s1 exists only if the step's statement ran.
        EXPECT_FALSE(queryText(database.session, "SELECT * FROM s1").ok()) << "the step ran";
        EXPECT_FALSE(QFileInfo::exists(logFile));
    }
}

// Not a list of names: every table function of this DuckDB is called without arguments on a
// locked database, with logging off and on, and each one that changes any setting must be
// refused by the guard.
TEST(FunctionGuard, EveryTableFunctionThatChangesASettingIsRefused) {
    QStringList names;
    {
        DuckSession catalogue;
        // DISTINCT is needed because a function with several overloads is listed once for each of
        // them.
        const auto listed = queryText(catalogue, "SELECT DISTINCT function_name FROM "
                                                 "duckdb_functions() WHERE function_type = 'table' "
                                                 "ORDER BY 1");
        ASSERT_TRUE(listed.ok()) << listed.error.toStdString();
        for (const auto& row : listed->rows)
            names.append(row.value(0).value_or(QString()));
    }
    QStringList changing;
    for (const QString& name : names) {
        // Both states are needed: turning logging on shows no change where it is already on, and
        // turning it off shows none where it is off.
        for (const bool loggingOn : {false, true}) {
            LockedDatabase database(loggingOn);
            const QString before = allSettings(database.session);
            const QString call = QStringLiteral("SELECT * FROM %1()").arg(quoteIdentifier(name));
            // A function that cannot run without arguments fails here and is passed over. The
            // settings are compared only after a successful call, and a name found in both logging
            // states is kept once.
            if (database.session.exec(call).ok() && allSettings(database.session) != before &&
                !changing.contains(name))
                changing.append(name);
        }
    }
    // Makes sure the probe works: with an empty list the loop below would pass without testing
    // anything.
    EXPECT_TRUE(changing.contains("enable_logging") && changing.contains("disable_logging"))
        << changing.join(", ").toStdString();
    for (const QString& name : changing) {
        LockedDatabase database;
        EXPECT_FALSE(refuseActingFunctions(database.context,
                                           QStringLiteral("CREATE TABLE s1 AS SELECT * FROM %1()")
                                               .arg(quoteIdentifier(name)))
                         .ok())
            << name.toStdString();
    }
}

TEST(FunctionGuard, WhatItRefusesAndWhatItLetsThrough) {
    struct Case {
        const char* statement;
        const char* error; // empty: allowed
    };
    // The refused calls hide in a UNION branch, a common table expression and an EXISTS subquery.
    // In the EXISTS case the error names query, because disable_logging appears only inside its
    // text argument. PIVOT is refused although it calls nothing harmful, since its functions
    // cannot be listed. Reading duckdb_settings() is allowed.
    const Case cases[] = {
        {"CREATE TABLE s1 AS SELECT * FROM s0, range(3) r(i)", ""},
        {"CREATE TABLE s1 AS SELECT trim(CAST(a AS VARCHAR)) AS a, unnest([1, 2]) AS b FROM s0", ""},
        {"CREATE OR REPLACE VIEW input AS SELECT * FROM s0", ""},
        {"CREATE TABLE s1 AS FROM s0 SELECT a WHERE a IN (SELECT count(*) FROM duckdb_settings())",
         ""},
        {"CREATE TABLE s1 AS SELECT * FROM s0 UNION ALL BY NAME SELECT * FROM truncate_duckdb_logs()",
         "the DuckDB function truncate_duckdb_logs is not allowed in a pipeline step: it changes "
         "the database's settings or state."},
        {"CREATE TABLE s1 AS WITH c AS (SELECT * FROM checkpoint()) SELECT * FROM s0, c",
         "the DuckDB function checkpoint is not allowed in a pipeline step: it changes the "
         "database's settings or state."},
        {"CREATE TABLE s1 AS SELECT * FROM s0 WHERE EXISTS (FROM query_table('s0') JOIN "
         "query('FROM disable_logging()') ON TRUE)",
         "the DuckDB function query is not allowed in a pipeline step: it runs SQL given to it as "
         "text."},
        {"CREATE TABLE s1 AS PIVOT s0 ON a USING count(*)",
         "DuckDB cannot show which functions this query calls (Only SELECT statements can be "
         "serialized to json!), so it is not run."},
    };
    for (const Case& c : cases) {
        LockedDatabase database;
        EXPECT_EQ(refuseActingFunctions(database.context, c.statement).error, c.error)
            << c.statement;
    }
}

} // namespace
