// The studio's link to one machine: the dialling side of the handshake, the worker's "ready" and
// its requests for the job's inputs, and what the link refuses in each.

#include "grid/run/link.h"

#include "core/tests/support/text_printers.h"
#include "grid/tests/shared/study_comparison.h"
#include "grid/tests/support/case_names.h"
#include "grid/tests/support/grid_run_fixture.h"
#include "grid/tests/support/grid_run_record.h"
#include "grid/tests/support/scripted_worker.h"
#include "grid/tests/support/test_certificates.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/handshake.h"

#include <gtest/gtest.h>

using namespace kivo::grid;
using namespace kivo::grid::test;
using kivo::analysis::StudyResult;

namespace {

using Script = ScriptedWorker::Script;

// The message with `key` set to `value`, or without it when `value` is undefined.
Script withKey(const char* key, const QCborValue& value) {
    // The script holds the key as a bare pointer, so callers pass string literals, which outlive
    // it. The message comes in by value, so the edit changes a copy and the caller's message stays
    // as it was.
    return [key, value](QCborMap message) {
        if (value.isUndefined())
            message.remove(QLatin1String(key));
        else
            message.insert(QLatin1String(key), value);
        return QList<QCborMap>{message};
    };
}

// The message being replaced is ignored. An empty list makes the worker stay silent at that point,
// which the link can notice only by its connect timeout.
Script sending(const QList<QCborMap>& messages) {
    return [messages](const QCborMap&) { return messages; };
}

// Every message of `type` replaced by what `make` makes of it; the others unchanged.
Script replacing(const char* type, const Script& make) {
    // This lets a case alter one kind of answer while the study is otherwise computed normally, so
    // a refusal can be traced to that message alone.
    return [type, make](const QCborMap& message) {
        return messageType(message) == QLatin1String(type) ? make(message)
                                                           : QList<QCborMap>{message};
    };
}

// A "ready" whose pair count is `change` of the study's.
Script readyWith(const std::function<QCborValue(qint64 pairs)>& change) {
    // The change starts from the count the worker really resolved, so the cases state a difference
    // such as one pair fewer and need no knowledge of the study's size.
    return replacing("ready", [change](QCborMap ready) {
        ready.insert(QLatin1String("pairs"),
                     change(cborInteger(ready.value(QLatin1String("pairs")))));
        return QList<QCborMap>{ready};
    });
}

// A worker that computes the study, except where the case changes what it says.
struct LinkCase {
    // Also the text printed for the case when a test fails.
    const char* name;
    Script greeting;  // of its hello; unset: the hello
    Script welcoming; // of its welcome; unset: the welcome
    Script alter;     // of each later answer; unset: none changed
    // Null and empty differ here: the test asks isNull(), so a case that should succeed must give
    // QString() and not an empty literal.
    QString refusal;  // the text the link fails with; null: the run completes on this worker
    // The cases with a silent worker lower this to 500 ms, because they have to wait it out; the
    // others should end long before it.
    int connectTimeoutMs = 60000;
    // Given to the scripted worker alone. The options of the run do not follow it, so another
    // value here makes the two sides hold different tokens.
    QByteArray token = gridRunToken.toUtf8();
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of the bytes of
// the struct.
void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

// Rows are filled by position, and fields left off at the end keep their defaults, so a new field
// of LinkCase belongs after the existing ones.
std::vector<LinkCase> linkCases() {
    const QString brokeHandshake = QStringLiteral("broke the handshake");
    const QString invalidHandshake = QStringLiteral("sent an invalid handshake");
    const QString otherPairs =
        QStringLiteral("resolved a different number of model points × scenarios");
    // Several rows record what the link tolerates. A missing protocol reads as 0 and is refused,
    // but 2.5 reads as 2 and passes; a role that is missing or not text passes too. A pair count
    // sent as a float loses its fraction: with 6 pairs, 6.75 reads as 6, where rounding would give
    // 7 and a refusal. A nonce is refused at 31 and at 33 bytes, one either side of the accepted
    // 32.
    std::vector<LinkCase> cases{
        {"a worker as it should be", {}, {}, {}, QString()},
        {"protocol 3",
         withKey("protocol", 3),
         {},
         {},
         QStringLiteral("speaks grid protocol 3; this Kivo speaks 2")},
        {"no protocol",
         withKey("protocol", QCborValue()),
         {},
         {},
         QStringLiteral("speaks grid protocol 0; this Kivo speaks 2")},
        {"protocol 2.5 read as 2", withKey("protocol", 2.5), {}, {}, QString()},
        {"a nonce of 31 bytes", withKey("nonce", QByteArray(31, 'n')), {}, {}, invalidHandshake},
        {"a nonce of 33 bytes", withKey("nonce", QByteArray(33, 'n')), {}, {}, invalidHandshake},
        {"no nonce", withKey("nonce", QCborValue()), {}, {}, invalidHandshake},
        {"a registry",
         withKey("role", QStringLiteral("registry")),
         {},
         {},
         QStringLiteral("is a registry, not a worker")},
        {"no role", withKey("role", QCborValue()), {}, {}, QString()},
        {"a role that is not text", withKey("role", 7), {}, {}, QString()},
        {"two hellos",
         [](const QCborMap& hello) {
             // A second hello during the handshake breaks it, whereas a hello after the welcome is
             // refused by its type, as a later row shows.
             return QList<QCborMap>{hello, hello};
         },
         {},
         {},
         brokeHandshake},
        {"a welcome instead of the hello",
         sending({messageOfType(QLatin1String("welcome"))}),
         {},
         {},
         brokeHandshake},
        {"a ready before the handshake",
         [](const QCborMap& hello) {
             // The valid hello still follows, so the refusal must come from the order of the
             // messages and not from a missing hello.
             return QList<QCborMap>{messageOfType(QLatin1String("ready")), hello};
         },
         {},
         {},
         brokeHandshake},
        {"a welcome with a wrong proof",
         {},
         withKey("mac", QByteArray(32, 'm')),
         {},
         QStringLiteral("could not prove it knows KIVO_GRID_TOKEN")},
        {"another token",
         {},
         {},
         {},
         QStringLiteral("Authentication failed: the KIVO_GRID_TOKEN values do not match."),
         60000,
         QByteArrayLiteral("another-grid-token-0123456789")},
        {"no hello", sending({}), {}, {}, QStringLiteral("timed out connecting"), 500},
        {"no welcome", {}, sending({}), {}, QStringLiteral("timed out connecting"), 500},
        {"a hello after the welcome",
         {},
         {},
         replacing("ready", sending({messageOfType(QLatin1String("hello"))})),
         QStringLiteral("sent an unexpected \"hello\"")},
        {"a welcome after the welcome",
         {},
         [](const QCborMap& w) {
             // The first welcome is valid and ends the handshake, so the copy is judged as an
             // ordinary message and named in the refusal.
             return QList<QCborMap>{w, w};
         },
         {},
         QStringLiteral("sent an unexpected \"welcome\"")},
        {"a type of empty text",
         {},
         {},
         replacing("ready", sending({messageOfType(QLatin1String(""))})),
         QStringLiteral("sent an unexpected \"\"")},
        {"one pair fewer", {}, {}, readyWith([](qint64 pairs) { return pairs - 1; }), otherPairs},
        {"one pair more", {}, {}, readyWith([](qint64 pairs) { return pairs + 1; }), otherPairs},
        {"no pair count", {}, {}, readyWith([](qint64) { return QCborValue(); }), otherPairs},
        {"the pair count as a float",
         {},
         {},
         readyWith([](qint64 pairs) { return static_cast<double>(pairs) + 0.75; }),
         QString()},
    };
    return cases;
}

// GridRunFixture already brings gtest's Test base, so the parameter comes through
// WithParamInterface; TestWithParam would bring that base in twice.
class LinkRefusals : public GridRunFixture, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkRefusals, FailTheLinkWithTheirTextOrRunTheStudy) {
    const LinkCase& c = GetParam();
    ScriptedWorker worker(c.token);
    worker.greeting = c.greeting;
    worker.welcoming = c.welcoming;
    // The honest answers are computed first and altered afterwards, so a case without an
    // alteration behaves as a normal worker. The hello and the welcome do not pass through here;
    // they have hooks of their own.
    worker.answer = [compute = computing(inputs), alter = c.alter](const QCborMap& message) {
        QList<QCborMap> answers = compute(message);
        // An unset script cannot be called, so this check has to come before the loop.
        if (!alter)
            return answers;
        QList<QCborMap> altered;
        // One answer may become none, one or several, so whole lists are appended.
        for (const QCborMap& answer : std::as_const(answers))
            altered.append(alter(answer));
        return altered;
    };
    GridRunOptions options = optionsFor({worker.endpoint()});
    options.connectTimeoutMs = c.connectTimeoutMs;
    GridRunRecord record;
    const kivo::Outcome<StudyResult> result = record.run(inputs, options);
    const MachineStatus last = record.lastOf(0);
    // Success needs the same result as a local run, not merely the absence of an error.
    if (c.refusal.isNull()) {
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        expectSameResult(localResult(inputs), *result);
        EXPECT_EQ(last.state, QStringLiteral("Done"));
        return;
    }
    // With a single machine its failure ends the run. The same refusal must appear in the run's
    // error, after the endpoint, and in the machine's last status.
    EXPECT_EQ(result.error, QStringLiteral("No grid machine could finish the run:\n%1: %2")
                                .arg(worker.endpoint().toString(), c.refusal));
    EXPECT_EQ(last.state, QStringLiteral("Failed"));
    EXPECT_EQ(last.detail, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Workers, LinkRefusals, testing::ValuesIn(linkCases()), caseName<LinkCase>);

using LinkTest = GridRunFixture;

// The expected error has no machine prefix: a changed input fails the run itself and is not put
// down to the worker that asked.
TEST_F(LinkTest, AnInputChangedSinceTheRunStartedFailsTheRunWhenAWorkerAsksForIt) {
    const QString points = QStringLiteral("data/modelpoints/term_life.csv");
    // The fixture has made its inputs by now, so the added newline leaves the file different from
    // what they describe.
    project.write(points, project.read(points) + "\n");
    const TessaroWorkers workers = startWorkers(1);
    GridRunRecord record;
    const kivo::Outcome<StudyResult> result = record.run(inputs, optionsFor(workers.endpoints));
    EXPECT_EQ(result.error,
              QStringLiteral("data/modelpoints/term_life.csv changed after the run started. Start "
                             "the run again."));
}

TEST_F(LinkTest, APlaintextStudioNeverGetsPastATlsWorker) {
    QString error;
    const std::unique_ptr<TestCertificates> certificates = TestCertificates::make(&error);
    ASSERT_NE(certificates, nullptr) << error.toStdString();
    const TessaroWorkers workers =
        startWorkers(1, {"--cert", certificates->serverCert(), "--key", certificates->serverKey()});
    // Only the workers get certificate arguments; these options are left as they are for plaintext
    // workers.
    GridRunOptions options = optionsFor(workers.endpoints);
    // Well inside the 15 s in which the worker ends a connection that has not authenticated.
    options.connectTimeoutMs = 3000;
    GridRunRecord record;
    const kivo::Outcome<StudyResult> result = record.run(inputs, options);
    EXPECT_EQ(result.error, QStringLiteral("No grid machine could finish the run:\n%1: timed out "
                                           "connecting")
                                .arg(workers.endpoints[0].toString()));
    // The whole list of states is compared, so any state between these two, such as one reached
    // after authenticating, would fail the test.
    EXPECT_EQ(record.statesOf(0), (QStringList{"Connecting", "Failed"}));
}

} // namespace
