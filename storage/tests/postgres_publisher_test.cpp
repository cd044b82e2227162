/*
 * Publishes sample runs to a real PostgreSQL server started for this program and checks what
 * arrives, mostly by reading it back through the server's own query helper instead of
 * queryPostgres. The fixture shares one server among its tests and gives each a new database, so
 * no test sees another's rows. Two suites do without the fixture: one forks a process to see that
 * a server ends with the process that started it, the other checks how COPY text is cut into
 * buffers and needs no server at all.
 */
#include "storage/postgres_publisher.h"

#include "storage/postgres_connection.h"

#include "storage/tests/support/postgres_server.h"
#include "storage/tests/support/sample_run_tables.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using namespace kivo;
using storage::DatabaseTarget;
using storage::RunTables;
using storage::testing::PostgresServer;
using storage::testing::sampleRunTables;
using storage::testing::trickyText;

namespace {

constexpr const char* kPasswordVariable = "KIVO_TEST_POSTGRES_PASSWORD";

// Every test gets a fresh database on one throwaway server per test program; the password
// reaches the publisher only through the variable its target names.
class PostgresPublisherTest : public ::testing::Test {
protected:
    // A failed start is only recorded here; SetUp asserts on it, so every test of the fixture
    // fails with the server's start error.
    static void SetUpTestSuite() {
        auto started = PostgresServer::start();
        if (started.ok())
            server_ = std::move(*started.value);
        else
            startError_ = started.error;
    }

    // Ends the server while the program is still running normally, not during the destruction of
    // static objects at exit.
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(server_) << startError_.toStdString();
        // The counter is static and runs on across tests, giving test_1, test_2 and so on.
        database_ = QStringLiteral("test_%1").arg(++databases_);
        createDatabase(database_, "UTF8");
        // Set again for each test because the environment belongs to the whole process: a test
        // that changed the password and then stopped early would otherwise spoil the next one.
        qputenv(kPasswordVariable, server_->password().toUtf8());
    }

    void createDatabase(const QString& name, const QString& encoding) {
        // The statement is sent from the "postgres" database, as the new one does not exist yet.
        // PostgreSQL accepts an encoding that differs from the default template only with
        // template0, and the C locale goes with any encoding, so UTF8 and LATIN1 both work.
        const auto created = server_->query(
            "postgres",
            QStringLiteral("CREATE DATABASE %1 ENCODING '%2' LC_COLLATE 'C' LC_CTYPE 'C' "
                           "TEMPLATE template0")
                .arg(name, encoding));
        ASSERT_TRUE(created.ok()) << created.error.toStdString();
    }

    // An empty database name means the one made for this test. The result carries the name of the
    // password variable, not the password.
    DatabaseTarget target(const QString& schema = {}, const QString& database = {}) const {
        return {server_->location(database.isEmpty() ? database_ : database), schema,
                kPasswordVariable};
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // query the empty list makes the caller's comparison fail as well.
    QList<QStringList> query(const QString& sql, const QString& database = {}) const {
        const auto rows = server_->query(database.isEmpty() ? database_ : database, sql);
        EXPECT_TRUE(rows.ok()) << rows.error.toStdString();
        return rows.value.value_or(QList<QStringList>{});
    }

    // GoogleTest builds a new fixture object for each test, so whatever has to outlive one test is
    // static; database_ belongs to a single test.
    static std::unique_ptr<PostgresServer> server_;
    static QString startError_;
    static int databases_;
    QString database_;
};

// Tries a bare TCP connection on the loopback address, with no PostgreSQL login, so it needs
// neither password nor database.
bool acceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool accepted =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return accepted;
}

std::unique_ptr<PostgresServer> PostgresPublisherTest::server_;
QString PostgresPublisherTest::startError_;
int PostgresPublisherTest::databases_ = 0;

} // namespace

TEST_F(PostgresPublisherTest, PublishingTwiceLeavesOneCopyAndASecondRunAddsItsRows) {
    ASSERT_TRUE(storage::hasPostgresSupport());
    // Publishing run-1 again must replace its rows: 4 are expected, where appending would give 8.
    // Publishing run-2 must then leave those of run-1 alone.
    for (const char* runId : {"run-1", "run-1", "run-2"}) {
        const Status status = storage::publishPostgres(sampleRunTables(runId, 4), target());
        ASSERT_TRUE(status.ok()) << runId << ": " << status.error.toStdString();
    }
    EXPECT_EQ(
        query("SELECT run_id, count(*) FROM kivo_batch_series GROUP BY run_id ORDER BY run_id"),
        (QList<QStringList>{{"run-1", "4"}, {"run-2", "4"}}));
    EXPECT_EQ(query("SELECT count(*) FROM kivo_policy_results WHERE run_id = 'run-1'"),
              (QList<QStringList>{{"3"}}));
    EXPECT_EQ(
        query("SELECT run_id, started_utc, confidence, solved_premiums, cancelled, schema_version "
              "FROM kivo_runs ORDER BY run_id"),
        (QList<QStringList>{{"run-1", "2025-01-31 09:05:00", "0.95", "t", "(null)", "1"},
                            {"run-2", "2025-01-31 09:05:00", "0.95", "t", "(null)", "1"}}));
    // The value 9000000000 does not fit into 32 bits, so model_points has to be a 64-bit column.
    EXPECT_EQ(query("SELECT pol_number, sum_assured, model_points FROM kivo_policy_results "
                    "WHERE run_id = 'run-2' ORDER BY pol_number"),
              (QList<QStringList>{
                  {"P1", "0.1", "9000000000"}, {"P2", "(null)", "(null)"}, {"P3", "-2.5", "-7"}}))
        << "NaN arrives as NULL";
}

TEST_F(PostgresPublisherTest, TextWithEscapesAndNonAsciiLettersRoundTrips) {
    ASSERT_TRUE(storage::publishPostgres(sampleRunTables("run-1"), target()).ok());
    const auto label = query("SELECT label FROM kivo_policy_results WHERE pol_number = 'P1'");
    ASSERT_EQ(label.size(), 1);
    EXPECT_EQ(label[0][0], trickyText());

    QStringList names;
    const auto rows = storage::queryPostgres(
        target(),
        "SELECT label, length(label), solved_premiums, current_setting('application_name') "
        "FROM kivo_policy_results JOIN kivo_runs USING (run_id) ORDER BY pol_number",
        &names);
    ASSERT_TRUE(rows.ok()) << rows.error.toStdString();
    // Expressions without an alias are named after their function by the server, hence "length"
    // and "current_setting".
    EXPECT_EQ(names, (QStringList{"label", "length", "solved_premiums", "current_setting"}));
    ASSERT_EQ(rows.value->size(), 3);
    // Values come back as text, so the length is compared as a string and a boolean reads "t".
    // size() counts UTF-16 units and the server counts characters; the two agree as long as the
    // text has no character outside the basic plane.
    EXPECT_EQ((*rows.value)[0], (QList<QVariant>{trickyText(), QString::number(trickyText().size()),
                                                 "t", "Kivo Studio"}));
    EXPECT_EQ((*rows.value)[1][1], QVariant("401")) << "PostgreSQL keeps long texts whole";
}

// The client encoding is UTF-8 on every connection, even when the location asks for another
// and the database holds Latin-1: letters arrive as letters, not as pairs of bytes.
TEST_F(PostgresPublisherTest, TextReachesADatabaseOfAnotherEncodingUnchanged) {
    createDatabase("latin", "LATIN1");
    RunTables tables = sampleRunTables("run-1");
    // Table 1 is kivo_policy_results, row 0 is policy P1 and column 2 its label. The text has 19
    // characters but 22 bytes in UTF-8, as three letters take two bytes each, so letters stored as
    // pairs of bytes would give length 22.
    tables.tables[1].rows[0][2] = QStringLiteral("Zürich\tGenève\\Señor");
    DatabaseTarget latin = target({}, "latin");
    latin.location += " client_encoding=LATIN1";
    const Status status = storage::publishPostgres(tables, latin);
    ASSERT_TRUE(status.ok()) << status.error.toStdString();
    EXPECT_EQ(query("SELECT label, length(label) FROM kivo_policy_results WHERE pol_number = 'P1'",
                    "latin"),
              (QList<QStringList>{{"Zürich\tGenève\\Señor", "19"}}));
    const auto encoding =
        storage::queryPostgres(latin, "SELECT current_setting('client_encoding')");
    ASSERT_TRUE(encoding.ok()) << encoding.error.toStdString();
    EXPECT_EQ(encoding.value->value(0).value(0), QVariant("UTF8"));
}

TEST_F(PostgresPublisherTest, AFailureAtTheLastTableKeepsTheOldRowsAndAddsNothing) {
    // The space and the quotation marks force the publisher to quote the schema name; the queries
    // below write the same name with its inner quotes doubled.
    const QString schema = "kivo \"results\"";
    ASSERT_TRUE(storage::publishPostgres(sampleRunTables("run-1", 3), target(schema)).ok());

    // The same run id with five series rows instead of three, so a partial success would show in
    // the count or in the label.
    RunTables broken = sampleRunTables("run-1", 5);
    broken.tables[1].rows[0][2] = "replaced";
    // This is the last row of the last table, so the failure comes as late as it can. The old
    // count of 3 and the old label must still be there afterwards.
    broken.tables[2].rows[4][1] = QVariant(); // NOT NULL column of the last table
    const Status status = storage::publishPostgres(broken, target(schema));
    EXPECT_TRUE(
        status.error.startsWith("PostgreSQL COPY kivo_batch_series: ERROR:  null value in column "
                                "\"projection_year\""))
        << status.error.toStdString();
    EXPECT_EQ(query("SELECT count(*) FROM \"kivo \"\"results\"\"\".kivo_batch_series"),
              (QList<QStringList>{{"3"}}));
    EXPECT_EQ(query("SELECT label FROM \"kivo \"\"results\"\"\".kivo_policy_results WHERE "
                    "pol_number = 'P1'"),
              (QList<QStringList>{{trickyText()}}));

    // In a fresh schema the failed publication leaves no schema and no table behind.
    const Status fresh = storage::publishPostgres(broken, target("fresh"));
    EXPECT_FALSE(fresh.ok());
    EXPECT_EQ(query("SELECT count(*) FROM information_schema.schemata WHERE schema_name = 'fresh'"),
              (QList<QStringList>{{"0"}}));
}

TEST_F(PostgresPublisherTest, ATableLargerThanOneCopyBufferArrivesWhole) {
    const int rows = 120000; // about 2.4 MiB of COPY text
    ASSERT_TRUE(storage::publishPostgres(sampleRunTables("run-1", rows), target()).ok());
    // The years run from 1 to n, so their sum is n(n+1)/2 = 7200060000, and fund_p50 adds up to
    // half of that, 3600030000. A lost or repeated row would change these figures. The product
    // needs qint64 because it exceeds 32 bits, and format 'f' keeps the second sum out of exponent
    // notation.
    EXPECT_EQ(
        query("SELECT count(*), sum(projection_year), sum(fund_p50), min(projection_year), "
              "max(projection_year) FROM kivo_batch_series"),
        (QList<QStringList>{{QString::number(rows), QString::number(qint64(rows) * (rows + 1) / 2),
                             QString::number(qint64(rows) * (rows + 1) / 4.0, 'f', 0), "1",
                             QString::number(rows)}}));
}

TEST_F(PostgresPublisherTest, ConnectionAndQueryFailuresCarryTheServersMessage) {
    DatabaseTarget noPassword = target();
    noPassword.passwordEnv = "KIVO_TEST_UNSET_PASSWORD_VARIABLE";
    const Status refused = storage::publishPostgres(sampleRunTables("run-1"), noPassword);
    EXPECT_TRUE(refused.error.startsWith("PostgreSQL connection failed: "))
        << refused.error.toStdString();
    EXPECT_TRUE(refused.error.contains("no password supplied")) << refused.error.toStdString();

    qputenv(kPasswordVariable, "wrong");
    const auto wrong = storage::queryPostgres(target(), "SELECT 1");
    EXPECT_TRUE(wrong.error.contains("password authentication failed"))
        << wrong.error.toStdString();
    // Puts the right password back, since the queries below must get past the login to show their
    // own errors.
    qputenv(kPasswordVariable, server_->password().toUtf8());

    // A statement that returns no rows counts as a failure of queryPostgres even though the server
    // ran it. The server has no error to report, so nothing follows the prefix.
    EXPECT_EQ(storage::queryPostgres(target(), "CREATE TABLE t (a int)").error, "PostgreSQL: ");
    EXPECT_TRUE(storage::queryPostgres(target(), "SELECT * FROM missing")
                    .error.startsWith("PostgreSQL: ERROR:  relation \"missing\" does not exist"));
}

// A test program that crashes or is killed by the test runner takes its server with it.
TEST(PostgresServerHarness, TheServerStopsWhenItsTestProcessDies) {
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    const QString notes = shared.filePath("server");
    // The child starts a server of its own and passes port, process id and folder to the parent
    // through the notes file, because it never returns from this block. If the start fails it
    // leaves through _Exit, which skips the destructors and test reporting it inherited from the
    // parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto started = PostgresServer::start();
        QFile file(notes);
        if (!started.ok() || !file.open(QIODevice::WriteOnly))
            std::_Exit(1);
        const PostgresServer& server = **started.value;
        file.write(QStringLiteral("%1\n%2\n%3")
                       .arg(server.port())
                       .arg(server.processId())
                       .arg(server.folder())
                       .toUtf8());
        // SIGKILL runs no destructors, so text still held in the QFile buffer would be lost
        // without this close.
        file.close();
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells the two endings of the child apart: killed by a signal means the notes were written, a
    // normal exit with code 1 means they were not.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the server did not start";

    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList fields = QString::fromUtf8(file.readAll()).split('\n');
    ASSERT_EQ(fields.size(), 3);
    const int port = fields[0].toInt();
    const pid_t server = static_cast<pid_t>(fields[1].toLongLong());
    ASSERT_GT(port, 0);
    ASSERT_GT(server, 0);
    bool stopped = false;
    // Polls up to 300 times with pauses of 100 ms, so the server has about 30 seconds to notice
    // that its process is gone.
    for (int wait = 0; wait < 300 && !stopped; ++wait) {
        stopped = !acceptsConnections(port);
        if (!stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(stopped) << "the server outlived its test process";
    // Cleans up even when the expectation failed, so no server stays behind. The folder is removed
    // here because the killed child could not do it.
    if (!stopped)
        ::kill(server, SIGKILL);
    QDir(fields[2]).removeRecursively();
}

// A connection handed on keeps its one libpq connection; the moved-from owner holds none.
TEST_F(PostgresPublisherTest, ConnectionsMoveWithTheirHandle) {
    storage::PostgresConnection first(target());
    ASSERT_TRUE(first.error().isEmpty()) << first.error().toStdString();
    storage::PostgresConnection second(std::move(first));
    // The empty handle matters because both objects are destroyed at the end of the test, and only
    // one of them may close the connection.
    EXPECT_EQ(first.handle(), nullptr);
    EXPECT_TRUE(second.exec("SELECT 1").ok());
    storage::PostgresConnection third(target());
    // `third` already holds an open connection of its own, so this covers move assignment onto an
    // object in use, not just onto an empty one.
    third = std::move(second);
    EXPECT_TRUE(third.exec("SELECT 1").ok());
    EXPECT_EQ(third.exec("SELECT nothing_here").error.left(12), "PostgreSQL: ");
}

namespace {

// A table of `rows` one-column rows of `width` bytes of COPY text each, line feed included.
storage::Table copyTableOf(int rows, int width) {
    storage::Table table;
    table.name = "sized";
    table.columns = {{"text", storage::ColumnType::Text}};
    // With a width of 1024 each row is 1023 letters and a line feed; a single column needs no
    // separator.
    for (int row = 0; row < rows; ++row)
        table.rows.append({QString(width - 1, QLatin1Char('x'))});
    return table;
}

} // namespace

// A buffer goes once it holds more than 1 MiB, the row that crosses the limit included: a
// buffer of exactly 1 MiB waits for the next row.
TEST(PostgresCopyBuffers, SendWholeRowsOnceTheLimitIsPassed) {
    // The sizes expected below are worked out from this limit, so a changed limit is reported here
    // first.
    ASSERT_EQ(storage::kPostgresCopyBufferBytes, 1024 * 1024);
    // Each row is 1 KiB. With 1024 rows the buffer is exactly at the limit and goes out only as
    // the remainder at the end. Row 1025 takes it past the limit, so 1025 KiB are sent and row
    // 1026 starts a new buffer. For 2051 rows that makes 1025 + 1025 + 1, and an empty table sends
    // nothing.
    const struct {
        int rows;
        std::vector<qsizetype> sizes;
    } cases[] = {
        {0, {}},
        {1, {1024}},
        {1024, {1024 * 1024}},
        {1025, {1025 * 1024}},
        {1026, {1025 * 1024, 1024}},
        {2051, {1025 * 1024, 1025 * 1024, 1024}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        std::vector<qsizetype> sizes;
        QByteArray text;
        EXPECT_TRUE(storage::sendCopyBuffers(copyTableOf(c.rows, 1024), [&](const QByteArray& b) {
            sizes.push_back(b.size());
            text += b;
            return true;
        }));
        EXPECT_EQ(sizes, c.sizes);
        // The sizes alone would not show lost row ends; counting line feeds over the joined
        // buffers does.
        EXPECT_EQ(text.count('\n'), c.rows);
    }

    int sends = 0;
    // 3000 rows would need three buffers of 1025, 1025 and 950 KiB. Once the callback returns
    // false no further buffer may be offered, and the failure is passed on to the caller.
    EXPECT_FALSE(storage::sendCopyBuffers(copyTableOf(3000, 1024), [&](const QByteArray&) {
        ++sends;
        return false;
    }));
    EXPECT_EQ(sends, 1);
}
