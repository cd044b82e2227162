#include "storage/publish_results.h"

#include "analysis/adequacy_study.h"
#include "analysis/study_object_resolver.h"
#include "core/json_file.h"
#include "storage/results_destination.h"
#include "storage/run_tables_builder.h"
#include "storage/tests/support/postgres_server.h"
#include "storage/tests/support/standin_store.h"
#include "storage/tests/support/study_samples.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kivo;
using storage::ResultsDestination;

namespace {

// Serves as both the results folder's name and the study's run id, so paths and published run_id
// values can be checked against one constant.
const QString kRunId = "Quarterly_20250131-090500";
const QString kRunConfigPath = "runs/Valuation.runconfig.json";

// A project with one run configuration, one data source and one finished run's results folder.
class PublishResultsTest : public ::testing::Test {
protected:
    // Builds the part of the project that the tests share. The run configuration is left out on
    // purpose: a test that needs one writes it, and the name "Missing" can stand for one that does
    // not exist.
    void SetUp() override {
        ASSERT_TRUE(project_.isValid());
        write("kivo.project.json", R"({"kind": "project", "name": "Publishing"})");
        analysis::StudyResult study;
        study.runId = kRunId;
        study.startedUtc = QDateTime(QDate(2025, 1, 31), QTime(9, 5), QTimeZone::utc());
        study.finishedUtc = study.startedUtc.addSecs(75);
        study.targets = {{"Age 85", 85, 0}, {"Year 10", 0, 10}};
        study.confidence = 0.95;
        // Three seeds give three policy rows, the number the SQL Server test later expects in
        // kivo_policy_results. The 2 matches the two targets above and is passed to aggregate() as
        // well, so keep the three places in step.
        for (int seed = 1; seed <= 3; ++seed)
            study.rows.append(storage::testing::sampleRow(seed, 2, 4));
        study.aggregates = analysis::AdequacyStudy::aggregate(study.rows, 2);
        ASSERT_TRUE(
            io::writeJsonObject(results("summary.json"), analysis::AdequacyStudy::toJson(study))
                .isEmpty());
        // The manifest's runId differs from kRunId, so finding kRunId in a published row shows
        // that the manifest's value was not used. The other fields reappear in columns such as
        // run_plan, run_user and kivo_commit.
        write("results/" + kRunId + "/manifest.json",
              R"({"runPlan": "Quarterly", "runConfig": "Valuation", "user": "actuary",
                  "kivoVersion": "0.1.0", "kivoCommit": "abc1234", "runId": "ignored"})");
    }

    // Creates missing parent folders and truncates an existing file, so a test can call this again
    // for the same path to replace a configuration halfway through. A failed ASSERT here leaves
    // this helper, not the calling test.
    void write(const QString& relativePath, const QByteArray& text) {
        const QString path = project_.filePath(relativePath);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // An empty object leaves the results key out altogether, which is how tests exercise the
    // defaults. Each call replaces the previous configuration.
    void writeRunConfig(const QJsonObject& results) {
        QJsonObject config{{"kind", "runConfig"}, {"name", "Valuation"}};
        if (!results.isEmpty())
            config.insert("results", results);
        write(kRunConfigPath, QJsonDocument(config).toJson());
    }

    // The file's base name, Warehouse, is the name by which run configurations refer to this
    // source. An empty argument still writes a file, holding an empty JSON object.
    void writeSource(const QJsonObject& source) {
        write("data/sources/Warehouse.source.json", QJsonDocument(source).toJson());
    }

    // Without a name this gives the run's folder itself, which is what publishResults and
    // readSummary take.
    QString results(const QString& name = {}) const {
        return project_.filePath("results/" + kRunId + (name.isEmpty() ? QString() : "/" + name));
    }

    // A folder that does not exist yields an empty list, so the count is also usable before
    // anything was published.
    QStringList parquetFiles() const {
        return QDir(results("parquet")).entryList({"*.parquet"}, QDir::Files, QDir::Name);
    }

    // The run's row count across all tables, as the first log line shows it.
    QString expectedRows() const {
        // Reads the summary back from disk, so the count starts from the same stored file that
        // publishing uses. Metadata beyond the run id is left out because it fills cells and adds
        // no rows.
        const auto study = analysis::AdequacyStudy::readSummary(results());
        storage::RunMetadata metadata;
        metadata.runId = kRunId;
        const auto tables = storage::buildRunTables(*study.value, metadata);
        qint64 rows = 0;
        for (const auto& table : tables.tables)
            rows += table.rows.size();
        // Formats with the default locale, so digit grouping depends on the machine running the
        // test. The expected log line has to be built the same way.
        return QLocale().toString(rows);
    }

    QString root() const { return project_.path(); }

    // Each test gets a new fixture object and so its own folder, which is deleted with it. Files
    // written by one test can't reach another.
    QTemporaryDir project_;
};

} // namespace

// Runs a table of configuration and source pairs through resolveDestination. A case sets either an
// expected destination or an expected error and leaves the other empty.
TEST_F(PublishResultsTest, ResolvesTheDestinationOrRefusesItWithTheExactMessage) {
    const QString standin = "DRIVER=/opt/driver.so;Server=db";
    struct Case {
        const char* name;
        QJsonObject results;
        QJsonObject source;
        QString destination;
        QString error;
    };
    const QJsonObject postgresSource{
        {"connector", "postgresql"},
        {"location", "host=db dbname=r"},
        {"options", QJsonObject{{"schema", "kivo"}, {"passwordEnv", "PGPASS"}}}};
    // Values that aren't strings fall back to parquet, while strings must match exactly: 7 and
    // true resolve, but "Parquet" and the empty string are refused. The database cases then go
    // through a missing source name, an unknown source, a connector that doesn't match and a
    // password inside the location.
    const Case cases[] = {
        {"no results section", {}, {}, "parquet", {}},
        {"a number counts as parquet", {{"destination", 7}}, {}, "parquet", {}},
        {"a boolean counts as parquet", {{"destination", true}}, {}, "parquet", {}},
        {"other case",
         {{"destination", "Parquet"}},
         {},
         {},
         kRunConfigPath + ": results.destination must be parquet, postgresql or sqlserver."},
        {"other case of a database",
         {{"destination", "PostgreSQL"}},
         {},
         {},
         kRunConfigPath + ": results.destination must be parquet, postgresql or sqlserver."},
        {"empty destination",
         {{"destination", ""}},
         {},
         {},
         kRunConfigPath + ": results.destination must be parquet, postgresql or sqlserver."},
        {"no source",
         {{"destination", "postgresql"}},
         {},
         {},
         kRunConfigPath + ": results.source must name a postgresql data source."},
        {"unknown source",
         {{"destination", "sqlserver"}, {"source", "Nowhere"}},
         {},
         {},
         "Data source \"Nowhere\" (results destination) was not found."},
        {"other connector",
         {{"destination", "postgresql"}, {"source", "Warehouse"}},
         {{"connector", "sqlserver"}, {"location", standin}},
         {},
         "Data source \"Warehouse\" is a sqlserver connector, but the run configuration publishes "
         "to postgresql."},
        {"no connector",
         {{"destination", "sqlserver"}, {"source", "Warehouse"}},
         {{"location", standin}},
         {},
         "Data source \"Warehouse\" is a  connector, but the run configuration publishes to "
         "sqlserver."},
        {"password in the location",
         {{"destination", "postgresql"}, {"source", "Warehouse"}},
         {{"connector", "postgresql"}, {"location", "postgresql://kivo:secret@db/results"}},
         {},
         "Data source \"Warehouse\" contains a password. Remove it and set options.passwordEnv to "
         "the name "
         "of an environment variable instead."},
        {"database target",
         {{"destination", "postgresql"}, {"source", "Warehouse"}},
         postgresSource,
         "postgresql",
         {}},
    };
    for (const Case& c : cases) {
        // Both files are rewritten for each case, so nothing carries over from the one before.
        // Warehouse therefore exists even in the "unknown source" case, which fails because it
        // asks for Nowhere.
        writeRunConfig(c.results);
        writeSource(c.source);
        const auto resolved = storage::resolveDestination(root(), "Valuation");
        // Compared for successful cases too, where the error must be empty. Failing cases stop
        // after this check, since they have no value to look at.
        EXPECT_EQ(resolved.error, c.error) << c.name;
        if (!c.error.isEmpty())
            continue;
        ASSERT_TRUE(resolved.ok()) << c.name;
        EXPECT_EQ(resolved.value->destination, c.destination) << c.name;
        // Parquet needs no connection, so the source name stays empty and the target equals a
        // default-constructed one.
        if (c.destination == "parquet") {
            EXPECT_TRUE(resolved.value->source.isEmpty());
            EXPECT_EQ(resolved.value->target, storage::DatabaseTarget{});
        } else {
            EXPECT_EQ(resolved.value->source, "Warehouse");
            // The target takes location, options.schema and options.passwordEnv in that order. Its
            // last field holds the variable's name, PGPASS, and not a password read from it.
            EXPECT_EQ(resolved.value->target,
                      (storage::DatabaseTarget{"host=db dbname=r", "kivo", "PGPASS"}));
        }
    }
    EXPECT_EQ(storage::resolveDestination(root(), "Missing").error,
              "Run configuration \"Missing\" was not found.");
}

// Only a JSON false turns chunks off among the inputs tried here. A missing section, the string
// "no", an unknown configuration and unreadable JSON all give true, because keepChunks has no way
// to report an error.
TEST_F(PublishResultsTest, KeepChunksDefaultsToTrueAndNeverFails) {
    writeRunConfig({});
    EXPECT_TRUE(storage::keepChunks(root(), "Valuation"));
    writeRunConfig({{"chunks", false}});
    EXPECT_FALSE(storage::keepChunks(root(), "Valuation"));
    writeRunConfig({{"chunks", "no"}});
    EXPECT_TRUE(storage::keepChunks(root(), "Valuation"));
    EXPECT_TRUE(storage::keepChunks(root(), "Missing"));

    write(kRunConfigPath, "{ not json");
    EXPECT_TRUE(storage::keepChunks(root(), "Valuation"));
    // The same broken file that keepChunks tolerates makes resolveDestination fail, and it passes
    // on the JSON reader's own message unchanged. The second check makes sure that the two
    // messages aren't equal merely by both being empty.
    const auto resolved = storage::resolveDestination(root(), "Valuation");
    EXPECT_EQ(resolved.error, io::readJsonObject(project_.filePath(kRunConfigPath)).error);
    EXPECT_FALSE(resolved.error.isEmpty());
}

// With two run configurations of one name, publishing reads the one the study ran with: the
// last in index order, which the study's resolver takes.
TEST_F(PublishResultsTest, TheObjectTheStudyResolvesWins) {
    // This copy would give different answers if it were picked: it asks for sqlserver without a
    // source, so resolving would fail, and it has no chunks setting, so keepChunks would return
    // true.
    write("Archive/Valuation.runconfig.json",
          R"({"kind": "runConfig", "results": {"destination": "sqlserver"}})");
    writeRunConfig({{"chunks", false}});
    analysis::Resolver resolver(root());
    ASSERT_TRUE(resolver.object(ObjectKind::RunConfig, "Valuation", {}).ok());
    // Pins which file the study's resolver chose before the storage lookup is compared with it.
    // Without this, both could agree on the Archive copy.
    EXPECT_EQ(resolver.lastPath(), project_.filePath(kRunConfigPath));
    EXPECT_EQ(storage::findProjectObject(root(), ObjectKind::RunConfig, "Valuation"),
              resolver.lastPath());
    EXPECT_FALSE(storage::keepChunks(root(), "Valuation"));
    const auto resolved = storage::resolveDestination(root(), "Valuation");
    ASSERT_TRUE(resolved.ok()) << resolved.error.toStdString();
    EXPECT_EQ(resolved.value->destination, "parquet");
    // The lookup is case-sensitive and bound to the kind: "valuation" finds nothing, and neither
    // does a data source named Valuation while just run configurations have that name.
    EXPECT_TRUE(storage::findProjectObject(root(), ObjectKind::RunConfig, "valuation").isEmpty());
    EXPECT_TRUE(storage::findProjectObject(root(), ObjectKind::Source, "Valuation").isEmpty());
}

TEST_F(PublishResultsTest, ParquetOnlyWritesSixTablesAndOneLogLine) {
    writeRunConfig({});
    const auto published = storage::publishResults(root(), results(), "Valuation");
    ASSERT_TRUE(published.ok()) << published.error.toStdString();
    EXPECT_EQ(published.value->destination, "parquet");
    EXPECT_EQ(published.value->parquetFolder, results("parquet"));
    EXPECT_EQ(parquetFiles().size(), 6);
    ASSERT_EQ(published.value->log.size(), 1);
    // The row count is escaped because a locale's group separator can be a dot, which a pattern
    // would read as any character. The duration changes between runs, so it is matched as digits.
    const QRegularExpression line("^Wrote 6 Parquet tables \\(" +
                                  QRegularExpression::escape(expectedRows()) +
                                  " rows\\) in \\d+ ms$");
    EXPECT_TRUE(line.match(published.value->log[0]).hasMatch())
        << published.value->log[0].toStdString();
}

TEST_F(PublishResultsTest, FailuresBeforeTheParquetStepWriteNothing) {
    // The destination names a database but no source, so publishing stops while resolving it. The
    // missing parquet folder shows that this happens before any table file is written.
    writeRunConfig({{"destination", "sqlserver"}});
    EXPECT_EQ(storage::publishResults(root(), results(), "Valuation").error,
              kRunConfigPath + ": results.source must name a sqlserver data source.");
    EXPECT_FALSE(QFileInfo::exists(results("parquet")));

    // Restores a valid configuration first, so that the deleted manifest is the one thing left to
    // fail.
    writeRunConfig({});
    QFile::remove(results("manifest.json"));
    const auto noManifest = storage::publishResults(root(), results(), "Valuation");
    EXPECT_EQ(noManifest.error, io::readJsonObject(results("manifest.json")).error);
    EXPECT_FALSE(QFileInfo::exists(results("parquet")));

    // This folder has neither a summary nor a manifest, and the error expected is the summary's,
    // so a missing summary is reported ahead of a missing manifest.
    const auto noSummary =
        storage::publishResults(root(), project_.filePath("results/none"), "Valuation");
    EXPECT_EQ(noSummary.error,
              analysis::AdequacyStudy::readSummary(project_.filePath("results/none")).error);
}

// Publishes the same run twice, first against a server that refuses the connection and then
// against one that accepts it. The Parquet files are written before the load starts, so they
// survive the refusal.
TEST_F(PublishResultsTest, LoadsSqlServerAfterTheParquetFilesAndKeepsThemWhenTheLoadFails) {
    const QString store = project_.filePath("server.json");
    const QString location =
        QStringLiteral("DRIVER=%1;Store=%2").arg(KIVO_ODBC_STANDIN_DRIVER, store);
    writeRunConfig({{"destination", "sqlserver"}, {"source", "Warehouse"}});

    writeSource({{"connector", "sqlserver"}, {"location", location + ";Refuse=1"}});
    const auto refused = storage::publishResults(root(), results(), "Valuation");
    EXPECT_EQ(refused.error,
              "SQL Server connection failed: [08001] TCP Provider: Connection refused");
    EXPECT_EQ(parquetFiles().size(), 6) << "the Parquet files stay";

    // Replaces the refusing source and publishes into a results folder that already holds the
    // Parquet files of the first attempt.
    writeSource({{"connector", "sqlserver"}, {"location", location}});
    const auto published = storage::publishResults(root(), results(), "Valuation");
    ASSERT_TRUE(published.ok()) << published.error.toStdString();
    // The Parquet line comes first and the load line second, so index 1 below is the database
    // message.
    ASSERT_EQ(published.value->log.size(), 2);
    EXPECT_TRUE(
        QRegularExpression("^Loaded run " + kRunId + " into sqlserver \\(Warehouse\\) in \\d+ ms$")
            .match(published.value->log[1])
            .hasMatch())
        << published.value->log[1].toStdString();

    const auto server = storage::testing::StandinStore::load(store);
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(server.value->tables.size(), 6);
    // The source sets no schema option, and the tables are found under dbo.
    const auto* runs = server.value->find("dbo", "kivo_runs");
    ASSERT_NE(runs, nullptr);
    // One row after two attempts: the refused one left nothing behind in the store.
    ASSERT_EQ(runs->rows.size(), 1);
    const QList<QVariant>& run = runs->rows[0];
    EXPECT_EQ(run[runs->columnIndex("run_id")], QVariant(kRunId));
    EXPECT_EQ(run[runs->columnIndex("run_plan")], QVariant("Quarterly"));
    EXPECT_EQ(run[runs->columnIndex("run_user")], QVariant("actuary"));
    EXPECT_EQ(run[runs->columnIndex("kivo_commit")], QVariant("abc1234"));
    // The stored start time is text in UTC with milliseconds, here the 09:05 set by the fixture.
    EXPECT_EQ(run[runs->columnIndex("started_utc")], QVariant("2025-01-31 09:05:00.000"));
    EXPECT_EQ(server.value->find("dbo", "kivo_policy_results")->rows.size(), 3);
}

TEST_F(PublishResultsTest, LoadsPostgresWithThePasswordFromTheEnvironment) {
    auto server = storage::testing::PostgresServer::start();
    ASSERT_TRUE(server.ok()) << server.error.toStdString();
    const auto& postgres = *server.value;
    // Has to be set before publishing, since the source carries just the variable's name. The
    // value goes into the environment of the whole test process.
    qputenv("KIVO_TEST_RESULTS_PASSWORD", postgres->password().toUtf8());
    writeRunConfig({{"destination", "postgresql"}, {"source", "Warehouse"}});
    writeSource({{"connector", "postgresql"},
                 {"location", postgres->location()},
                 {"options", QJsonObject{{"schema", "results"},
                                         {"passwordEnv", "KIVO_TEST_RESULTS_PASSWORD"}}}});

    const auto published = storage::publishResults(root(), results(), "Valuation");
    ASSERT_TRUE(published.ok()) << published.error.toStdString();
    ASSERT_EQ(published.value->log.size(), 2);
    // Checks just the fixed start of the message, because the duration after it varies.
    EXPECT_TRUE(published.value->log[1].startsWith("Loaded run " + kRunId +
                                                   " into postgresql (Warehouse) in "));
    const auto rows = postgres->query(
        "postgres", "SELECT run_id, run_config, kivo_version FROM results.kivo_runs");
    ASSERT_TRUE(rows.ok()) << rows.error.toStdString();
    // Comparing the whole list also proves that there is exactly one run row. The query names the
    // results schema, so the table must have gone where options.schema pointed.
    EXPECT_EQ(*rows.value, (QList<QStringList>{{kRunId, "Valuation", "0.1.0"}}));
}
