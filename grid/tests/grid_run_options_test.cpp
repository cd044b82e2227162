/*
 * Checks how a run configuration's "runtime" object, together with environment variables and a
 * registry, becomes grid options or an error. The base fixture rewrites one configuration file in
 * its project for each case and then calls gridOptionsFor, so the environment has to be set before
 * that call. An outcome takes one of three shapes: an error, success without options for a local
 * run, or success with options. The last fixture also runs a real registry on the loopback
 * interface, so that listed and registered machines can be merged.
 */
#include "grid/run/grid_run_options.h"

#include "analysis/tests/support/fixture_project.h"
#include "core/tests/support/text_printers.h"
#include "grid/registry/grid_registry_server.h"
#include "grid/tests/support/case_names.h"
#include "grid/tests/support/scoped_environment.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <array>

using namespace kivo::grid;
using kivo::grid::test::ScopedEnvironment;

namespace {

const QByteArray kToken("options-test-token-0123456789");
// The file and the name belong together: gridOptionsFor is given only the name and has to find
// this file by it, so change both or neither.
const QString kFile = QStringLiteral("runs/Standard.runconfig.json");
const QString kConfig = QStringLiteral("Standard");

class GridOptionsTest : public testing::Test {
protected:
    // Gives each test a token that is accepted and blanks the TLS variables, so that settings of
    // the machine running the tests cannot change a result. A test that needs other values sets
    // them again before it asks for options.
    GridOptionsTest() {
        environment.set("KIVO_GRID_TOKEN", kToken);
        for (const char* name : {"KIVO_GRID_CERT", "KIVO_GRID_KEY", "KIVO_GRID_CA"})
            environment.set(name, QByteArray());
    }

    // The options for a run configuration whose "runtime" is `runtime`.
    kivo::Outcome<std::optional<GridRunOptions>> optionsFor(const QJsonValue& runtime) {
        // Starts from the file as it stands and replaces only "runtime", so one test can call this
        // repeatedly without an earlier case leaking into the next. An undefined value means that
        // the key is absent.
        QJsonObject config = project.readJson(kFile);
        if (runtime.isUndefined())
            config.remove(QStringLiteral("runtime"));
        else
            config[QStringLiteral("runtime")] = runtime;
        project.writeJson(kFile, config);
        return gridOptionsFor(project.root(), kConfig);
    }

    // The grid options, or an empty set with a test failure.
    GridRunOptions gridOptions(const QJsonObject& runtime) {
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
        // The condition is therefore tested again before the double dereference, which goes
        // through the outcome and then the optional.
        const auto options = optionsFor(runtime);
        EXPECT_TRUE(options.ok()) << options.error.toStdString();
        EXPECT_TRUE(options.ok() && options->has_value());
        return options.ok() && options->has_value() ? **options : GridRunOptions();
    }

    static QJsonObject grid(QJsonObject runtime) {
        runtime[QStringLiteral("method")] = QStringLiteral("grid");
        return runtime;
    }

    // Compares machines in their printed form, in which a port that was left out shows as the
    // default.
    static QStringList texts(const QList<Endpoint>& machines) {
        QStringList shown;
        for (const Endpoint& machine : machines)
            shown.append(machine.toString());
        return shown;
    }

    ScopedEnvironment environment;
    kivo::test::FixtureProject project;
};

TEST_F(GridOptionsTest, ALocalRunNeedsNoTokenAndReadsNothingElse) {
    environment.set("KIVO_GRID_TOKEN", QByteArray());
    // A missing method, a method that is not text and a runtime that is not an object all mean a
    // local run. With the token blank and "machines" of the wrong type, success shows that neither
    // is checked.
    const QJsonValue cases[] = {QJsonValue(QJsonValue::Undefined), QJsonObject(),
                                QJsonObject{{"method", "local"}, {"machines", "not read"}},
                                QJsonObject{{"method", 5}}, QJsonValue("grid")};
    for (const QJsonValue& runtime : cases) {
        const auto options = optionsFor(runtime);
        ASSERT_TRUE(options.ok()) << options.error.toStdString();
        EXPECT_FALSE(options->has_value());
    }
}

TEST_F(GridOptionsTest, AGridRunTakesItsMachinesTaskSizeAndTimeOuts) {
    // The repeated address is kept twice and in order, the spaces around the last one are dropped,
    // and a missing port becomes 7451. The stall time-out is given in seconds and held in
    // milliseconds: 45 becomes 45000.
    const GridRunOptions options =
        gridOptions(grid({{"machines", QJsonArray{"10.0.0.5", "10.0.0.5", " [::1]:9000 "}},
                          {"pairsPerTask", 250},
                          {"taskStallTimeoutSeconds", 45},
                          {"tls", false}}));
    EXPECT_EQ(texts(options.machines),
              (QStringList{"10.0.0.5:7451", "10.0.0.5:7451", "[::1]:9000"}));
    EXPECT_EQ(options.token, kToken);
    EXPECT_FALSE(options.tls.has_value());
    EXPECT_EQ(options.pairsPerTask, 250);
    EXPECT_EQ(options.connectTimeoutMs, 15000);
    EXPECT_EQ(options.responseTimeoutMs, 30000);
    EXPECT_EQ(options.taskStallTimeoutMs, 45000);
    EXPECT_TRUE(options.chunkFolder.isEmpty());
    EXPECT_FALSE(options.onMachines);
}

TEST_F(GridOptionsTest, TaskSizeAndStallTimeOutKeepTheirDefaultsBelowOne) {
    // Text such as "250" is not converted and counts as absent. A stall time-out below one falls
    // back to 600000 ms, whereas a pairsPerTask of -1 is passed on unchanged. The last row is the
    // largest accepted time-out: 2147483 s is 2147483000 ms, just under the 32-bit limit of
    // 2147483647.
    const struct {
        QJsonValue pairsPerTask;
        QJsonValue stallSeconds;
        qint64 expectedPairs;
        int expectedStallMs;
    } cases[] = {
        {QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Undefined), 0, 600000},
        {-1, 0, -1, 600000},
        {0, -5, 0, 600000},
        {"250", "45", 0, 600000},
        {7, 2147483, 7, 2147483000},
    };
    for (const auto& c : cases) {
        QJsonObject runtime = grid({{"machines", QJsonArray{"10.0.0.5"}}, {"tls", false}});
        if (!c.pairsPerTask.isUndefined())
            runtime[QStringLiteral("pairsPerTask")] = c.pairsPerTask;
        if (!c.stallSeconds.isUndefined())
            runtime[QStringLiteral("taskStallTimeoutSeconds")] = c.stallSeconds;
        const GridRunOptions options = gridOptions(runtime);
        EXPECT_EQ(options.pairsPerTask, c.expectedPairs);
        EXPECT_EQ(options.taskStallTimeoutMs, c.expectedStallMs);
    }
}

TEST_F(GridOptionsTest, TlsComesFromTheEnvironmentUnlessTurnedOff) {
    // Names a file that does not exist, so any attempt to load it shows up as an error. The run
    // with "tls" false must succeed regardless.
    environment.set("KIVO_GRID_CA", project.path("no-such-ca.pem").toUtf8());
    const QJsonObject machines{{"machines", QJsonArray{"10.0.0.5"}}};

    QJsonObject plain = grid(machines);
    plain[QStringLiteral("tls")] = false;
    EXPECT_FALSE(gridOptions(plain).tls.has_value());

    const auto withTls = optionsFor(grid(machines));
    ASSERT_FALSE(withTls.ok());
    EXPECT_TRUE(withTls.error.contains(QStringLiteral("no-such-ca.pem")))
        << withTls.error.toStdString();

    // With all three variables blank, leaving out "tls" still turns TLS on.
    environment.set("KIVO_GRID_CA", QByteArray());
    EXPECT_TRUE(gridOptions(grid(machines)).tls.has_value());
}

struct RefusedCase {
    const char* name;
    QJsonValue runtime;
    QString error; // "%1" stands for the run configuration's file
};

class GridOptionsRefusal : public GridOptionsTest,
                           public testing::WithParamInterface<RefusedCase> {};

// Compares the whole message, not a part of it, so any change of wording in the options code has
// to be made here too.
TEST_P(GridOptionsRefusal, FailsWithACompleteSentence) {
    const auto options = optionsFor(GetParam().runtime);
    ASSERT_FALSE(options.ok());
    EXPECT_EQ(options.error, GetParam().error.arg(kFile));
}

const QJsonArray kOneMachine{"10.0.0.5"};

// The number 7451 is reported as "" because a JSON number read as text is empty, and a registry of
// spaces counts as none. 2147484 s would be 2147484000 ms, too much for 32 bits. 1e30 does not
// even fit a 64-bit integer, and must be refused with the same message instead of falling back to
// the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, GridOptionsRefusal,
    testing::Values(
        RefusedCase{"method in capitals", QJsonObject{{"method", "Grid"}},
                    "%1: runtime.method must be local or grid."},
        RefusedCase{"nothing to dial", QJsonObject{{"method", "grid"}, {"registry", "  "}},
                    "%1: a grid run needs runtime.machines (host:port of each Tessaro) or "
                    "runtime.registry (host:port of a Tessaro --registry)."},
        RefusedCase{"empty machine",
                    QJsonObject{{"method", "grid"}, {"machines", QJsonArray{"10.0.0.5", ""}}},
                    "%1: runtime.machines: \"\" has no host."},
        RefusedCase{"number as machine",
                    QJsonObject{{"method", "grid"}, {"machines", QJsonArray{7451}}},
                    "%1: runtime.machines: \"\" has no host."},
        RefusedCase{"machine port 0",
                    QJsonObject{{"method", "grid"}, {"machines", QJsonArray{"10.0.0.5:0"}}},
                    "%1: runtime.machines: \"10.0.0.5:0\" has an invalid port."},
        RefusedCase{"registry without host",
                    QJsonObject{{"method", "grid"}, {"registry", ":7450"}, {"tls", false}},
                    "%1: runtime.registry: \":7450\" has no host."},
        RefusedCase{"stall time-out beyond 32-bit milliseconds",
                    QJsonObject{{"method", "grid"},
                                {"machines", kOneMachine},
                                {"taskStallTimeoutSeconds", 2147484}},
                    "%1: runtime.taskStallTimeoutSeconds must be at most 2147483."},
        RefusedCase{"stall time-out beyond 64-bit integers",
                    QJsonObject{{"method", "grid"},
                                {"machines", kOneMachine},
                                {"taskStallTimeoutSeconds", 1e30}},
                    "%1: runtime.taskStallTimeoutSeconds must be at most 2147483."}),
    kivo::grid::test::caseName<RefusedCase>);

TEST_F(GridOptionsTest, FailsWithoutTheRunConfigurationOrTheToken) {
    EXPECT_EQ(gridOptionsFor(project.root(), QStringLiteral("Nope")).error,
              QStringLiteral("Run configuration \"Nope\" was not found."));
    project.write(kFile, "{ not json");
    const auto unreadable = gridOptionsFor(project.root(), kConfig);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_TRUE(unreadable.error.contains(QStringLiteral("Standard.runconfig.json")))
        << unreadable.error.toStdString();

    // The variable is set here, so it is its value that is refused, not its absence. optionsFor
    // writes the file anew, which replaces the broken text from above.
    environment.set("KIVO_GRID_TOKEN", "short");
    const auto noToken = optionsFor(grid({{"machines", kOneMachine}}));
    ASSERT_FALSE(noToken.ok());
    EXPECT_TRUE(noToken.error.contains(QStringLiteral("KIVO_GRID_TOKEN")))
        << noToken.error.toStdString();
}

class GridOptionsRegistry : public GridOptionsTest {
protected:
    // Port 0 lets the system pick a free port, which address() reads back afterwards. The registry
    // shares its token with the environment the options are read from.
    GridOptionsRegistry() : registry(RegistryOptions{kToken, {}, 30000, 15000}) {
        EXPECT_TRUE(registry.listen(QHostAddress::LocalHost, 0));
    }

    // Each machine as if from a connection of its own, which the registry only compares.
    void registerMachine(const QString& endpoint) {
        // The address of a separate char gives each machine a distinct identity. The index is
        // raised before use, so element 0 stays unused and a test can register at most seven
        // machines.
        const auto* connection = reinterpret_cast<const RegistrySession*>(&connections[++made]);
        EXPECT_TRUE(
            registry
                .upsert(connection, {QStringLiteral("w"), endpoint, 1, QStringLiteral("0.1.0"), 0})
                .ok());
    }

    // Declared before the registry and so destroyed after it, which keeps these addresses valid
    // for as long as the registry may hold them.
    std::array<char, 8> connections{};
    int made = 0;

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(registry.serverPort()); }

    GridRegistryServer registry;
};

TEST_F(GridOptionsRegistry, AddsTheRegisteredWorkersNotListedInTheSameForm) {
    for (const char* endpoint :
         {"127.0.0.1:7001", "localhost:7001", "[bad", "host:0", "[::1]:7002"})
        registerMachine(QString::fromLatin1(endpoint));
    const GridRunOptions options =
        gridOptions(grid({{"machines", QJsonArray{"127.0.0.1:7001", "10.0.0.5"}},
                          {"registry", "  " + address() + "\t"},
                          {"tls", false}}));
    EXPECT_EQ(texts(options.machines),
              (QStringList{"127.0.0.1:7001", "10.0.0.5:7451", "[::1]:7002", "localhost:7001"}));
}

TEST_F(GridOptionsRegistry, AnEmptyRegistryFailsOnlyWhenNoMachineIsListed) {
    const auto none = optionsFor(grid({{"registry", address()}, {"tls", false}}));
    // One arg call fills both places marked %1.
    EXPECT_EQ(none.error, QStringLiteral("No workers are registered with the grid registry %1. "
                                         "Start Tessaro on the worker machines with --register %1.")
                              .arg(address()));
    EXPECT_EQ(texts(gridOptions(
                        grid({{"registry", address()}, {"machines", kOneMachine}, {"tls", false}}))
                        .machines),
              QStringList{"10.0.0.5:7451"});
}

TEST_F(GridOptionsRegistry, ARegistryWithoutAPortIsDialledOnTheRegistryPort) {
    // The fixture's own registry listens on another port, so the dial is expected to fail. Only
    // the start of the message is compared, since the rest depends on how the connection failed.
    const auto options = optionsFor(grid({{"registry", "127.0.0.1"}, {"tls", false}}));
    ASSERT_FALSE(options.ok());
    EXPECT_TRUE(options.error.startsWith(QStringLiteral("Grid registry 127.0.0.1:7450: ")))
        << options.error.toStdString();
}

} // namespace
