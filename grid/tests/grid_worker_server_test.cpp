/*
 * Checks a worker server from the outside: how its log numbers the sessions, and which endpoint it
 * tells others to use. One test authenticates two controller links against a running harness and
 * reads the log lines gathered there. The other binds a new server for each table row and compares
 * the advertised endpoint with the row's text.
 */
#include "grid/worker/grid_worker_server.h"

#include "core/tests/support/text_printers.h"
#include "grid/tests/support/worker_harness.h"

#include <QHostInfo>

#include <gtest/gtest.h>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

TEST(GridWorkerServer, NumbersSessionsFromOneAndLogsThroughOneSignal) {
    WorkerHarness worker;
    ControllerLink first(worker.port());
    ASSERT_TRUE(first.authenticate());
    // The first link has authenticated and is still open here, which fixes both the session
    // numbers and the order of the log lines.
    ControllerLink second(worker.port());
    ASSERT_TRUE(second.authenticate());
    EXPECT_EQ(worker.log, (QStringList{"[1 127.0.0.1] controller authenticated",
                                       "[2 127.0.0.1] controller authenticated"}));
}

TEST(GridWorkerServer, AdvertisesTheGivenAddressOrTheOneItListensOn) {
    // A wildcard listen address names no host that others could dial, so those rows expect the
    // machine's own name.
    const QString host = QHostInfo::localHostName();
    const struct {
        const char* name;
        QString advertise;
        QHostAddress listen;
        QString expected; // %1 the bound port
    } cases[] = {
        {"advertise as given", QStringLiteral("worker.example:9999"), QHostAddress::LocalHost,
         QStringLiteral("worker.example:9999")},
        {"IPv4 loopback", {}, QHostAddress::LocalHost, QStringLiteral("127.0.0.1:%1")},
        {"IPv6 loopback", {}, QHostAddress::LocalHostIPv6, QStringLiteral("[::1]:%1")},
        {"any IPv4 address", {}, QHostAddress::AnyIPv4, host + QStringLiteral(":%1")},
        {"any address", {}, QHostAddress::Any, host + QStringLiteral(":%1")},
    };
    for (const auto& c : cases) {
        WorkerOptions options;
        options.advertise = c.advertise;
        GridWorkerServer server(options);
        // Port 0 lets the system pick a free port; a failed bind is recorded and the other rows
        // still run.
        if (!server.listen(c.listen, 0)) {
            ADD_FAILURE() << c.name << ": " << server.errorString().toStdString();
            continue;
        }
        // Bound to IPv6 loopback on port 40123, the row expects "[::1]:40123".
        const QString expected =
            c.advertise.isEmpty() ? c.expected.arg(server.serverPort()) : c.expected;
        EXPECT_EQ(server.advertisedEndpoint(), expected) << c.name;
    }
}

} // namespace
