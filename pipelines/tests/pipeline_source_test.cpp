/*
 * Checks how a JSON source description becomes the DuckDB table s0 and what the report records on
 * the way. Nearly all tests go through load(), which opens a new session, runs loadPipelineSource
 * and reads the table back as text, or returns the error alone. File connectors read from a
 * PipelineProject folder. The PostgreSQL tests share one server that is started before the first
 * of them, and its password reaches the loader through an environment variable that has to be set
 * before a load. One test goes further and checks the files that a whole pipeline run leaves
 * behind.
 */
#include "pipelines/source/pipeline_source.h"

#include "pipelines/run_pipeline.h"

#include "pipelines/database/pipeline_database.h"
#include "pipelines/source/file_digest.h"
#include "pipelines/tests/support/pipeline_project.h"
#include "storage/sql_text.h"
#include "storage/tests/support/postgres_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kivo;
using namespace kivo::storage;
using kivo::storage::testing::PipelineProject;
using kivo::storage::testing::PostgresServer;
using kivo::storage::testing::testDataPath;

namespace {

// A file that cannot be opened yields the text "<missing>" instead of an empty array, so a failed
// comparison shows that the file was not there.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Malformed JSON gives an empty object without any error, so a typo in a case shows up as a source
// without a connector.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// The loaded table "s0": its columns with their types, and its rows ordered as loaded.
struct Loaded {
    // Empty means success. After a failure the other two fields stay empty.
    QString error;
    // One entry per column in table order, name and type joined by a blank, such as "SPCODE
    // BIGINT".
    QStringList columns;
    // An empty optional is SQL NULL, which stays distinct from an empty string.
    QList<QList<std::optional<QString>>> rows;
};

// Each call has its own session, so an s0 from an earlier call cannot be mistaken for the new one.
// The report belongs to the caller, who can inspect it after a failure too.
Loaded load(const QString& root, const QJsonObject& source, PipelineReport& report) {
    DuckSession session;
    PipelineContext context{session, {}};
    Loaded loaded;
    loaded.error = loadPipelineSource(context, root, source, "src", report);
    // A failed load need not have created s0, so nothing may be queried after it.
    if (!loaded.error.isEmpty())
        return loaded;
    // Joining name and type in SQL lets one list comparison check the column order, the names and
    // the inferred types together.
    const auto described =
        queryText(session, "SELECT column_name || ' ' || column_type FROM (DESCRIBE s0)");
    for (const auto& row : described->rows)
        loaded.columns.append(*row.first());
    // There is no ORDER BY because the load order itself is under test; DuckDB by default returns
    // a plain scan in insertion order.
    loaded.rows = queryText(session, "SELECT * FROM s0").value->rows;
    return loaded;
}

// Only the SQL text is checked here, so the file need not exist. The path contains a quote to show
// that it is doubled, and the same .csv path serves all connectors because the connector, not the
// extension, picks the reader function.
TEST(FileReaderExpression, Arguments) {
    struct Case {
        const char* connector;
        const char* options;
        const char* expression;
    };
    // A missing header option still writes header = true, while an empty delimiter and a false
    // allVarchar leave their arguments out. A quote as delimiter becomes '''' in SQL, and the
    // Parquet reader gets no header argument even if the option is given.
    const Case cases[] = {
        {"csv", "{}", "read_csv('/d/it''s.csv', header = true)"},
        {"csv", R"j({"header": false, "delimiter": ";", "allVarchar": true})j",
         "read_csv('/d/it''s.csv', header = false, delim = ';', all_varchar = true)"},
        {"csv", R"j({"delimiter": "", "allVarchar": false})j",
         "read_csv('/d/it''s.csv', header = true)"},
        {"csv", R"j({"delimiter": "'"})j", "read_csv('/d/it''s.csv', header = true, delim = '''')"},
        {"parquet", R"j({"header": false})j", "read_parquet('/d/it''s.csv')"},
        {"json", "{}", "read_json_auto('/d/it''s.csv')"},
    };
    for (const Case& c : cases) {
        const auto expression = fileReaderExpression(c.connector, "/d/it's.csv", object(c.options), "src");
        ASSERT_TRUE(expression.ok()) << c.options;
        EXPECT_EQ(*expression, c.expression);
    }
    // Two characters are refused before any SQL is built, and the message carries the source name
    // passed as the last argument.
    EXPECT_EQ(fileReaderExpression("csv", "/d/x.csv", object(R"j({"delimiter": ";;"})j"), "src").error,
              "Data source \"src\": delimiter must be one character.");
}

// Loads the same kind of data through each file connector and compares types, row count, first row
// and the report's origin fields.
TEST(PipelineSource, LoadsEachFileConnector) {
    PipelineProject project;
    project.copyTestData("policies.csv", "data/in/policies.csv");
    project.copyTestData("policies_no_header.csv", "data/in/policies_no_header.csv");
    project.copyTestData("policies_semicolon.csv", "data/in/policies_semicolon.csv");
    project.copyTestData("policies.json", "data/in/policies.json");
    {
        // The Parquet input is produced from the CSV at run time, so both cases can expect the
        // same columns and first row. The inner scope closes this session before the loads begin.
        DuckSession session;
        ASSERT_TRUE(session
                        .exec(QStringLiteral("COPY (SELECT * FROM read_csv(%1)) TO %2 (FORMAT parquet)")
                                  .arg(sqlString(testDataPath("policies.csv")),
                                       sqlString(project.path("data/in/policies.parquet"))))
                        .ok());
    }
    struct Case {
        const char* source;
        QStringList columns;
        int rows;
        QList<std::optional<QString>> firstRow;
    };
    // These are the types DuckDB infers from the CSV values. The Parquet file stores them, so its
    // case expects the same list.
    const QStringList policyColumns{"POL_NUMBER VARCHAR", "SPCODE BIGINT",      "AGE_AT_ENTRY BIGINT",
                                    "SEX VARCHAR",        "SMOKER_STAT VARCHAR", "SUM_ASSURED BIGINT",
                                    "ANNUAL_PREM DOUBLE", "INIT_POLS BIGINT"};
    // Values are compared as text, so a BIGINT reads "35" and a DOUBLE reads "1200.5".
    const QList<std::optional<QString>> p001{"P001", "1", "35", "M", "N", "100000", "1200.5", "1"};
    const QList<std::optional<QString>> p001NoSmoker{"P001", "1", "35", "M", "100000", "1200.5", "1"};
    // Without a header DuckDB names the columns column0, column1 and so on, and the first line
    // counts as data. With allVarchar the amount "100000,5" keeps its decimal comma because no
    // number is parsed.
    const Case cases[] = {
        {R"j({"connector": "csv", "location": "data/in/policies.csv"})j", policyColumns, 6, p001},
        {R"j({"connector": "csv", "location": "data/in/policies_no_header.csv",
              "options": {"header": false}})j",
         {"column0 VARCHAR", "column1 BIGINT", "column2 BIGINT", "column3 VARCHAR",
          "column4 BIGINT", "column5 DOUBLE", "column6 BIGINT"},
         2,
         p001NoSmoker},
        {R"j({"connector": "csv", "location": "data/in/policies_semicolon.csv",
              "options": {"delimiter": ";", "allVarchar": true}})j",
         {"POL_NUMBER VARCHAR", "AGE_AT_ENTRY VARCHAR", "SUM_ASSURED VARCHAR", "ANNUAL_PREM VARCHAR"},
         2,
         {"P001", "35", "100000,5", "1200"}},
        {R"j({"connector": "parquet", "location": "data/in/policies.parquet"})j", policyColumns, 6,
         p001},
        {R"j({"connector": "json", "location": "data/in/policies.json"})j",
         {"POL_NUMBER VARCHAR", "AGE_AT_ENTRY BIGINT", "SUM_ASSURED DOUBLE", "ANNUAL_PREM DOUBLE",
          "SEX VARCHAR"},
         3,
         {"J001", "40", "100000.0", "1000.0", "F"}},
    };
    for (const Case& c : cases) {
        const QJsonObject source = object(c.source);
        PipelineReport report;
        const Loaded loaded = load(project.root(), source, report);
        // Stops the test here on an error, because the row list would be empty and first() below
        // needs at least one row.
        ASSERT_EQ(loaded.error, "") << c.source;
        EXPECT_EQ(loaded.columns, c.columns) << c.source;
        ASSERT_EQ(loaded.rows.size(), c.rows) << c.source;
        EXPECT_EQ(loaded.rows.first(), c.firstRow) << c.source;
        EXPECT_EQ(report.sourceConnector, source["connector"].toString());
        // The location is reported as the source wrote it, not as the path resolved against the
        // project root.
        EXPECT_EQ(report.sourceLocation, source["location"].toString());
        EXPECT_EQ(report.sourceSha256, fileSha256(project.path(source["location"].toString())));
        // SHA-256 has 32 bytes, so 64 hex digits. The length check also rules out that the
        // comparison above passed on two empty strings.
        EXPECT_EQ(report.sourceSha256.size(), 64);
    }
}

TEST(PipelineSource, AbsoluteLocationAndRelativeToTheProjectRoot) {
    PipelineProject project;
    // A relative location is the project root's, wherever the source file lies.
    PipelineReport report;
    // The absolute path points at the shared test data, and nothing was copied into the project.
    // Getting its 6 rows shows that the path was not appended to the root.
    EXPECT_EQ(load(project.root(),
                   QJsonObject{{"connector", "csv"}, {"location", testDataPath("policies.csv")}},
                   report)
                  .rows.size(),
              6);
    EXPECT_EQ(report.sourceLocation, testDataPath("policies.csv"));
}

TEST(PipelineSource, Failures) {
    PipelineProject project;
    // The empty file exists so that the delimiter and connector cases fail for their own reason
    // and not because of a missing file.
    project.writeFile("data/empty.csv", "");
    project.writeFile("data/bad.json", "{ not json");
    struct Case {
        const char* source;
        QString error;
        QString connector;
    };
    // Connector names are matched with their case, so "CSV" is refused, and an empty location
    // counts as none. The password case expects its own message instead of a connection error, so
    // the string is checked before a connection is tried.
    const Case cases[] = {
        {R"j({"connector": "csv"})j", "Data source \"src\" has no location.", "csv"},
        {R"j({"connector": "json", "location": ""})j", "Data source \"src\" has no location.",
         "json"},
        {R"j({"connector": "parquet", "location": "data/missing.parquet"})j",
         QStringLiteral("Data source \"src\": %1 does not exist.")
             .arg(QDir::toNativeSeparators(project.path("data/missing.parquet"))),
         "parquet"},
        {R"j({"connector": "csv", "location": "data/empty.csv", "options": {"delimiter": ";;"}})j",
         "Data source \"src\": delimiter must be one character.", "csv"},
        {R"j({"connector": "CSV", "location": "data/empty.csv"})j",
         "Data source \"src\": connector \"CSV\" is not supported by pipelines (csv, parquet, "
         "json, postgresql).",
         "CSV"},
        {R"j({"location": "data/empty.csv"})j",
         "Data source \"src\": connector \"\" is not supported by pipelines (csv, parquet, json, "
         "postgresql).",
         ""},
        {R"j({"connector": "postgresql", "location": "host=x"})j",
         "Data source \"src\": a PostgreSQL source needs options.query.", "postgresql"},
        {R"j({"connector": "postgresql", "options": {"query": "SELECT 1"}})j",
         "Data source \"src\" has no location (connection string).", "postgresql"},
        {R"j({"connector": "postgresql", "location": "host=x password=secret",
              "options": {"query": "SELECT 1"}})j",
         "Data source \"src\" contains a password. Remove it and set options.passwordEnv to the "
         "name of an environment variable instead.",
         "postgresql"},
    };
    for (const Case& c : cases) {
        PipelineReport report;
        EXPECT_EQ(load(project.root(), object(c.source), report).error, c.error) << c.source;
        // The connector is recorded even when the load fails, including an unsupported or empty
        // one, so the report can still say what was asked for.
        EXPECT_EQ(report.sourceConnector, c.connector);
    }
    PipelineReport report;
    // The rest of the message is DuckDB's own wording, so only the prefix added by the loader is
    // compared.
    const QString error =
        load(project.root(), object(R"j({"connector": "json", "location": "data/bad.json"})j"),
             report)
            .error;
    EXPECT_TRUE(error.startsWith("Reading data source \"src\": DuckDB: ")) << error.toStdString();
}

// Sources carry this variable name in options.passwordEnv, never the password itself; SetUp()
// fills the variable.
constexpr const char* kPasswordVariable = "KIVO_TEST_PIPELINE_PASSWORD";

// One throwaway server for the program; every test gets a fresh database on it.
class PostgresSource : public ::testing::Test {
protected:
    // A failed start is only stored here and leaves server_ null. SetUp() then reports it for each
    // test.
    static void SetUpTestSuite() {
        auto started = PostgresServer::start();
        if (started.ok())
            server_ = std::move(*started);
        else
            startError_ = started.error;
    }
    // Destroys the server object after the last test of the suite instead of leaving it to static
    // destruction after main().
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can use
        // server_ without checking it.
        ASSERT_TRUE(server_) << startError_.toStdString();
        // The static counter gives source_1, source_2 and so on. No test drops its database, so a
        // name must not be used twice on the shared server.
        database_ = QStringLiteral("source_%1").arg(++databases_);
        // PostgreSQL accepts an encoding that differs from the template's only with template0, so
        // the UTF8 request does not depend on how the server was initialised.
        ASSERT_TRUE(server_->query("postgres", QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' "
                                                              "TEMPLATE template0")
                                                   .arg(database_))
                        .ok());
        qputenv(kPasswordVariable, server_->password().toUtf8());
        // The rows mix NULL, empty text, quotes, an umlaut, a leap day and a numeric with a
        // trailing zero. The sequence is there for the nextval case.
        const auto made = server_->query(
            database_,
            "CREATE TABLE policies (pol text, age int, amount numeric, born date, active boolean);"
            "INSERT INTO policies VALUES ('P1', 40, 1000.50, '1984-02-29', true),"
            "('Pölicy \"2\"', NULL, 0, NULL, false), ('', 30, NULL, NULL, NULL);"
            "CREATE SEQUENCE counter;");
        ASSERT_TRUE(made.ok()) << made.error.toStdString();
    }

    QJsonObject source(const QString& query) const {
        return {{"connector", "postgresql"},
                {"location", server_->location(database_)},
                {"options", QJsonObject{{"query", query}, {"passwordEnv", kPasswordVariable}}}};
    }

    // A failed query gives an empty list, so the caller's comparison fails instead of reading a
    // missing value.
    QList<QStringList> rows(const QString& sql) const {
        return server_->query(database_, sql).value.value_or(QList<QStringList>{});
    }

    static std::unique_ptr<PostgresServer> server_;
    // Set only if the server did not start, and shown by SetUp().
    static QString startError_;
    static int databases_;
    QString database_;
};

std::unique_ptr<PostgresServer> PostgresSource::server_;
QString PostgresSource::startError_;
int PostgresSource::databases_ = 0;

// All columns arrive as VARCHAR in PostgreSQL's own text form: booleans as "t" and "f", and
// numeric 1000.50 with its trailing zero, which a DOUBLE would lose.
TEST_F(PostgresSource, LoadsRowsAsTextInServerOrderAndHashesTheRowStream) {
    const QString query = "SELECT pol, age, amount, born, active AS \"is \"\"active\"\"\" FROM "
                          "policies ORDER BY age NULLS LAST, pol";
    PipelineReport report;
    const Loaded loaded = load(QDir::tempPath(), source(query), report);
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.columns, (QStringList{"pol VARCHAR", "age VARCHAR", "amount VARCHAR",
                                           "born VARCHAR", "is \"active\" VARCHAR"}));
    // The order is by age, 30, 40, then NULL. The rows were inserted as 40, NULL, 30, so a match
    // shows that the query's order survived the load.
    const QList<QList<std::optional<QString>>> expected{
        {"", "30", {}, {}, {}},
        {"P1", "40", "1000.50", "1984-02-29", "t"},
        {"Pölicy \"2\"", {}, "0", {}, "f"},
    };
    EXPECT_EQ(loaded.rows, expected);

    // Rebuilds the expected digest by hand. A value is its UTF-8 bytes plus a zero byte, NULL is
    // the single byte 01, and a newline ends the row. The first row gives 00, "30", 00, 01, 01,
    // 01, 0A. Changing this encoding changes the digest of unchanged data.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto& row : expected) {
        for (const auto& value : row)
            hash.addData(value ? value->toUtf8() + QByteArray(1, '\0') : QByteArray("\x01"));
        hash.addData("\n");
    }
    EXPECT_EQ(report.sourceSha256, QString::fromLatin1(hash.result().toHex()));
    EXPECT_EQ(report.sourceConnector, "postgresql");
    // For PostgreSQL the report's location is the query, not the source's location field, which
    // holds the connection string.
    EXPECT_EQ(report.sourceLocation, query);
    EXPECT_FALSE(QJsonDocument(report.toJson()).toJson().contains("port="))
        << "the connection string never reaches the report";
}

TEST_F(PostgresSource, NullAndEmptyTextHashDifferently) {
    PipelineReport single;
    ASSERT_EQ(load(QDir::tempPath(), source("SELECT 'a' AS x, NULL::text AS y"), single).error, "");
    // The length 4 is needed because the literal contains a zero byte, where a plain C string
    // would end. With empty text the bytes would be "a", 00, 00, 0A instead.
    EXPECT_EQ(single.sourceSha256,
              QString::fromLatin1(
                  QCryptographicHash::hash(QByteArray("a\0\x01\n", 4), QCryptographicHash::Sha256)
                      .toHex()));
    PipelineReport empty;
    ASSERT_EQ(load(QDir::tempPath(), source("SELECT 'a' AS x, ''::text AS y"), empty).error, "");
    EXPECT_NE(single.sourceSha256, empty.sourceSha256);
    // A second load of the same query must give the same digest, so nothing that varies between
    // runs may enter it.
    PipelineReport again;
    ASSERT_EQ(load(QDir::tempPath(), source("SELECT 'a' AS x, NULL::text AS y"), again).error, "");
    EXPECT_EQ(single.sourceSha256, again.sourceSha256);
}

// Two barriers are checked: the read-only transaction refuses writes, and preparing the query
// refuses several commands in one text. Without the second, a leading COMMIT could end the
// read-only transaction before the DROP.
TEST_F(PostgresSource, TheQueryCannotChangeTheDatabase) {
    struct Case {
        const char* query;
        const char* error;
    };
    // nextval() is refused although it stands in a plain SELECT, because it advances the sequence.
    // The last case is an ordinary error and shows that the server's multi-line message is passed
    // on whole.
    const Case cases[] = {
        {"WITH gone AS (DELETE FROM policies RETURNING *) SELECT * FROM gone",
         "Data source \"src\": PostgreSQL: ERROR:  cannot execute SELECT in a read-only "
         "transaction"},
        {"SELECT nextval('counter')",
         "Data source \"src\": PostgreSQL: ERROR:  cannot execute nextval() in a read-only "
         "transaction"},
        {"SELECT * FROM policies; DELETE FROM policies",
         "Data source \"src\": PostgreSQL: ERROR:  cannot insert multiple commands into a "
         "prepared statement"},
        {"COMMIT; DROP TABLE policies; SELECT 1",
         "Data source \"src\": PostgreSQL: ERROR:  cannot insert multiple commands into a "
         "prepared statement"},
        {"CREATE TABLE made AS SELECT 1",
         "Data source \"src\": PostgreSQL: ERROR:  cannot execute CREATE TABLE AS in a "
         "read-only transaction"},
        {"SELECT * FROM missing",
         "Data source \"src\": PostgreSQL: ERROR:  relation \"missing\" does not exist\nLINE 1: "
         "SELECT * FROM missing\n                      ^"},
    };
    for (const Case& c : cases) {
        PipelineReport report;
        EXPECT_EQ(load(QDir::tempPath(), source(c.query), report).error, c.error) << c.query;
    }
    // Looks at the state through a separate query: the 3 inserted rows remain, the sequence still
    // has the values of a new one (1, not called), and no table was made.
    EXPECT_EQ(rows("SELECT count(*) FROM policies"), (QList<QStringList>{{"3"}}));
    EXPECT_EQ(rows("SELECT last_value, is_called FROM counter"), (QList<QStringList>{{"1", "f"}}));
    EXPECT_EQ(rows("SELECT count(*) FROM pg_tables WHERE tablename = 'made'"),
              (QList<QStringList>{{"0"}}));
}

TEST_F(PostgresSource, ARunRecordsTheQueryNeverTheConnectionString) {
    PipelineProject project;
    // The condition drops the row with empty text, which leaves two of the three policies and so
    // the 2 model points expected below.
    const QString query = "SELECT pol AS \"POL_NUMBER\", 40 AS \"AGE_AT_ENTRY\", 'M' AS \"SEX\", "
                          "'N' AS \"SMOKER_STAT\", 1000.5 AS \"SUM_ASSURED\", 12 AS \"ANNUAL_PREM\" "
                          "FROM policies WHERE pol <> '' ORDER BY pol";
    project.writeSource("pg", source(query));
    project.writePipeline("p", PipelineProject::pipeline("pg", {}));
    const auto run = runPipeline(project.root(), "p");
    ASSERT_TRUE(run.ok()) << run.error.toStdString();
    // A run can succeed without writing output, so this is checked apart from ok(), with the
    // outcome text as the explanation.
    EXPECT_TRUE(run->written) << run->outcome.toStdString();
    EXPECT_EQ(run->outcome, "Wrote 2 model point(s) to data/modelpoints/out.csv. Excluded 0, "
                            "rejected 0; reconciled.");
    const QDir folder(run->runFolder);
    const QByteArray manifest = contentOf(folder.filePath("manifest.json"));
    const QByteArray report = contentOf(folder.filePath("control_report.json"));
    // Compares the whole object, so any additional key, such as one for the connection, would fail
    // the test as well.
    EXPECT_EQ(QJsonDocument::fromJson(manifest).object()["sourceData"].toObject(),
              (QJsonObject{{"location", query}, {"sha256", run->sourceSha256}}));
    for (const QByteArray& written : {manifest, report})
        EXPECT_FALSE(written.contains("port=")) << "the connection string stays out of the run folder";
}

TEST_F(PostgresSource, ConnectionFailureNamesTheSource) {
    PipelineReport report;
    QJsonObject wrong = source("SELECT 1");
    // The options are replaced as a whole and the location stays valid, so the unset password
    // variable is the only thing wrong. The text after the prefix comes from the PostgreSQL client
    // and is not compared.
    wrong["options"] = QJsonObject{{"query", "SELECT 1"}, {"passwordEnv", "KIVO_UNSET_VARIABLE"}};
    const QString error = load(QDir::tempPath(), wrong, report).error;
    EXPECT_TRUE(error.startsWith("Data source \"src\": PostgreSQL connection failed: "))
        << error.toStdString();
}

} // namespace
