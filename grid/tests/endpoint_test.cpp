/*
 * Parses endpoint texts and holds the result to an expected host, port, written form or failure
 * text. The parameterized test takes one table row at a time: a failing row ends once its text is
 * compared, while a good one is written out and parsed again, so that reading and writing must
 * agree. Two further tests cover a default port passed in by the caller and the rules for a valid
 * host.
 */
#include "grid/wire/endpoint.h"

#include "core/tests/support/text_printers.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace kivo::grid;

namespace {

// An empty errorEnd marks a row that must parse; when it is set, host, port and written are not
// looked at.
struct EndpointCase {
    QString text;
    bool allowPortZero;
    QString host; // empty when the parse fails
    quint16 port;
    QString written;  // toString of the result
    QString errorEnd; // the failure text after the quoted input
};

// These stay above the table: globals of one file are initialized in the order of their
// definition, and the rows copy these texts.
const QString noHost = QStringLiteral(" has no host.");
const QString notValid = QStringLiteral(" is not a valid address.");
const QString badPort = QStringLiteral(" has an invalid port.");

// Two or more colons without brackets make the whole text a host, so "a:b:c" gets port 7451 and is
// written back in brackets. In "[::1]:7500:1" the port text is "7500:1", hence a port error and
// not an address error. 65535 is the largest quint16; 65536 and 4294967296 must fail and not wrap
// round to 0.
const EndpointCase endpointCases[] = {
    {"worker1", false, "worker1", 7451, "worker1:7451", {}},
    {"worker1:7500", false, "worker1", 7500, "worker1:7500", {}},
    {"  worker1:7500 \t", false, "worker1", 7500, "worker1:7500", {}},
    {"worker1:", false, "worker1", 7451, "worker1:7451", {}},
    {"192.168.1.20:65535", false, "192.168.1.20", 65535, "192.168.1.20:65535", {}},
    {":7500", false, {}, 0, {}, noHost},
    {"", false, {}, 0, {}, noHost},
    {"   ", false, {}, 0, {}, noHost},
    {"[::1]:7500", false, "::1", 7500, "[::1]:7500", {}},
    {"[::1]", false, "::1", 7451, "[::1]:7451", {}},
    {"[::1]:", false, "::1", 7451, "[::1]:7451", {}},
    {"::1", false, "::1", 7451, "[::1]:7451", {}},
    {"fe80::1:2:3", false, "fe80::1:2:3", 7451, "[fe80::1:2:3]:7451", {}},
    {"[2001:db8::7]:9000", false, "2001:db8::7", 9000, "[2001:db8::7]:9000", {}},
    {"[::1", false, {}, 0, {}, notValid},
    {"[::1]7500", false, {}, 0, {}, notValid},
    {"[::1]:7500:1", false, {}, 0, {}, badPort},
    {"[]:7500", false, {}, 0, {}, noHost},
    {"worker1:0", false, {}, 0, {}, badPort},
    {"worker1:0", true, "worker1", 0, "worker1:0", {}},
    {"worker1:65536", false, {}, 0, {}, badPort},
    {"worker1:-1", false, {}, 0, {}, badPort},
    {"worker1:x", false, {}, 0, {}, badPort},
    {"worker1:4294967296", false, {}, 0, {}, badPort},
    {"a:b:c", false, "a:b:c", 7451, "[a:b:c]:7451", {}},
    // An IPv6 scope that reads like a placeholder is written back as it is.
    {"[fe80::1%1]:7500", false, "fe80::1%1", 7500, "[fe80::1%1]:7500", {}},
};

class EndpointTable : public testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTable, ParsesAndWritesBack) {
    const EndpointCase& c = GetParam();
    const auto parsed = parseEndpoint(c.text, c.allowPortZero);
    if (!c.errorEnd.isEmpty()) {
        ASSERT_FALSE(parsed.ok());
        // The caller's text is quoted as given, surrounding white space included.
        EXPECT_EQ(parsed.error, QLatin1Char('"') + c.text + QLatin1Char('"') + c.errorEnd);
        // A failed parse holds no endpoint for the checks below.
        return;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->toString(), c.written);
    // The row's own allowPortZero is needed again: "worker1:0" is refused without it.
    const auto again = parseEndpoint(c.written, c.allowPortZero);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *parsed) << "the written form parses back to the same endpoint";
}

INSTANTIATE_TEST_SUITE_P(Endpoints, EndpointTable, testing::ValuesIn(endpointCases));

} // namespace

namespace {

// Where an endpoint names a registry, a missing port is the registry's, never a worker's.
TEST(Endpoint, RegistryAddressWithoutPortGetsTheRegistryPort) {
    // The last row spells out a port, which wins over the default passed in.
    const struct {
        QString text;
        QString written;
    } cases[] = {
        {"registry1", "registry1:7450"},
        {"registry1:", "registry1:7450"},
        {"[::1]", "[::1]:7450"},
        {"::1", "[::1]:7450"},
        {"registry1:7451", "registry1:7451"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseEndpoint(c.text, false, defaultRegistryPort);
        ASSERT_TRUE(parsed.ok()) << c.text.toStdString();
        EXPECT_EQ(parsed->toString(), c.written);
    }
}

} // namespace

namespace {

TEST(Endpoint, ValidHostsAreAddressesOrNamesOfAtMost253Characters) {
    const QString label63(63, 'a');
    // Cutting from the left shortens just the first label: 253 characters are 59 + 3 * 64 + 2, and
    // 254 leave a first label of 60. The labels stay valid, so the total length alone decides.
    const QString name253 = QStringList(4, label63).join('.') + ".a"; // 4 * 64 - 1 + 2 = 257
    // A label may have 63 characters but not 64. A "%" scope is accepted after an IPv6 address and
    // refused after a name.
    const struct {
        QString host;
        bool valid;
    } cases[] = {
        {"worker1", true},
        {"worker-1.grid.example", true},
        {"build_host", true},
        {"192.168.1.20", true},
        {"::1", true},
        {"fe80::1%eth0", true},
        {label63, true},
        {label63 + 'a', false},
        {name253.right(253), true},
        {name253.right(254), false},
        {"", false},
        {"a..b", false},
        {".a", false},
        {"bad host", false},
        {"host/x", false},
        {"host%1", false},
        {"hôte", false},
        {QString(900000, 'h'), false},
    };
    // The host is cut to 80 characters in the message because one row has 900000.
    for (const auto& c : cases)
        EXPECT_EQ(isValidHost(c.host), c.valid) << c.host.left(80).toStdString();
}

} // namespace
