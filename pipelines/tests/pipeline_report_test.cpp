/*
 * Checks how a PipelineReport is turned into the JSON of the control report and back. One sample
 * report is compared with the expected JSON and then sent through text and read again, which fixes
 * the file format from both sides. The other tests cover the edges: an empty report, files with
 * missing or wrong values, and numbers too large for a count. Reading is lenient throughout, so a
 * value that cannot be used becomes a default and never an error.
 */
#include "pipelines/pipeline_report.h"

#include "core/tests/support/text_printers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace kivo::storage;

namespace {

// The values are chosen to tell fields apart and need not make sense together: a reconciliation
// line fails although the outcome says reconciled, since writing and reading do not judge the
// content. The rejected totals are marked as having no amounts, and two rules differ only in the
// case of a letter and must stay separate.
PipelineReport sampleReport() {
    PipelineReport report;
    report.pipeline = "clean";
    report.runFolder = "/p/results/pipelines/clean_20250131-090500";
    report.started = QDateTime(QDate(2025, 1, 31), QTime(9, 5, 0), Qt::UTC);
    report.finished = QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7), Qt::UTC);
    report.sourceName = "raw";
    report.sourceConnector = "csv";
    report.sourceLocation = "data/raw.csv";
    report.sourceSha256 = QString(64, 'a');
    report.outputPath = "data/modelpoints/out.csv";
    report.outputSha256 = QString(64, 'b');
    report.steps = {{"1 filter: minor", "filter", 10, 8, 2, 0}, {"2 validate", "validate", 8, 7, 0, 1}};
    report.inputTotals = {10, 12.5, 1000.25, 50.5, true};
    report.outputTotals = {7, 9.5, 700.25, 35.5, true};
    report.excludedTotals = {2, 2, 200, 10, true};
    report.rejectedTotals = {1, 1, 0, 0, false};
    report.excludedByReason = {{"minor", 2}};
    report.rejectedByRule = {{"age", 1}, {"Age", 3}};
    report.reconciliation = {{"rows", 10, 7, 2, 1, true}, {"policies", 10, 7, 2, 0, false}};
    report.written = true;
    report.outcome = "Wrote 7 model point(s) to data/modelpoints/out.csv. Excluded 2, rejected 1; reconciled.";
    return report;
}

TEST(PipelineReport, WritesTheFileFormat) {
    const QJsonObject json = sampleReport().toJson();
    const QJsonObject expected = QJsonDocument::fromJson(R"j({
        "kind": "pipelineControlReport", "schemaVersion": 1, "pipeline": "clean",
        "startedUtc": "2025-01-31T09:05:00Z", "finishedUtc": "2025-01-31T09:05:07Z",
        "source": {"name": "raw", "connector": "csv", "location": "data/raw.csv",
                   "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        "output": {"path": "data/modelpoints/out.csv",
                   "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                   "written": true},
        "outcome": "Wrote 7 model point(s) to data/modelpoints/out.csv. Excluded 2, rejected 1; reconciled.",
        "steps": [
            {"step": "1 filter: minor", "type": "filter", "rowsIn": 10, "rowsOut": 8, "excluded": 2, "rejected": 0},
            {"step": "2 validate", "type": "validate", "rowsIn": 8, "rowsOut": 7, "excluded": 0, "rejected": 1}
        ],
        "totals": {
            "input": {"rows": 10, "policies": 12.5, "faceAmount": 1000.25, "annualPremium": 50.5},
            "output": {"rows": 7, "policies": 9.5, "faceAmount": 700.25, "annualPremium": 35.5},
            "excluded": {"rows": 2, "policies": 2, "faceAmount": 200, "annualPremium": 10},
            "rejected": {"rows": 1, "policies": 1}
        },
        "excludedByReason": {"minor": 2},
        "rejectedByRule": {"Age": 3, "age": 1},
        "reconciliation": [
            {"measure": "rows", "input": 10, "output": 7, "excluded": 2, "rejected": 1, "difference": 0, "ok": true},
            {"measure": "policies", "input": 10, "output": 7, "excluded": 2, "rejected": 0, "difference": 1, "ok": false}
        ]
    })j").object();
    // The rejected totals have no faceAmount or annualPremium key, because amounts that are not
    // known are left out and not written as zero. The difference is input less output, excluded
    // and rejected: 10 - 7 - 2 - 1 = 0 for rows and 10 - 7 - 2 - 0 = 1 for policies.
    EXPECT_EQ(json, expected);
    // The run folder is an absolute path on one machine, so it stays out of the file.
    EXPECT_FALSE(json.contains("runFolder"));
}

TEST(PipelineReport, ReadsBackEveryFieldButTheRunFolder) {
    const PipelineReport report = sampleReport();
    PipelineReport expected = report;
    expected.runFolder.clear();
    // Goes through the text form and not just the object, so that number and date formatting are
    // part of the round trip.
    const PipelineReport back = PipelineReport::fromJson(
        QJsonDocument::fromJson(QJsonDocument(report.toJson()).toJson()).object());
    EXPECT_EQ(back, expected);
    // Two QDateTime values are equal when they mean the same instant, whatever their time zone, so
    // the comparison above would not notice a time read back as local.
    EXPECT_EQ(back.started.timeSpec(), Qt::UTC);
}

TEST(PipelineReport, EmptyReport) {
    const QJsonObject json = PipelineReport().toJson();
    EXPECT_EQ(json["steps"].toArray(), QJsonArray());
    EXPECT_EQ(json["excludedByReason"].toObject(), QJsonObject());
    EXPECT_EQ(json["rejectedByRule"].toObject(), QJsonObject());
    // Counts are written even when they are zero; only the amounts depend on the flag, which is
    // off by default.
    EXPECT_EQ(json["totals"].toObject()["input"].toObject(),
              (QJsonObject{{"rows", 0}, {"policies", 0}}));

    // An object without any keys reads as a default report. The times are invalid and not some
    // made-up date, so a caller can tell that they are missing.
    const PipelineReport empty = PipelineReport::fromJson({});
    EXPECT_EQ(empty.pipeline, "");
    EXPECT_FALSE(empty.started.isValid());
    EXPECT_FALSE(empty.finished.isValid());
    EXPECT_TRUE(empty.steps.isEmpty());
    EXPECT_EQ(empty.inputTotals, PipelineReport::Totals{});
    EXPECT_TRUE(empty.excludedByReason.isEmpty());
    EXPECT_TRUE(empty.reconciliation.isEmpty());
    EXPECT_FALSE(empty.written);
}

TEST(PipelineReport, ReadsWhatOtherWritersWrite) {
    const PipelineReport report = PipelineReport::fromJson(QJsonDocument::fromJson(R"j({
        "kind": "something else", "pipeline": 7, "startedUtc": "yesterday",
        "steps": [{"step": "1 map", "rowsIn": 12.7, "rowsOut": -3.9}, "not an object"],
        "totals": {"input": {"rows": 4.9, "faceAmount": 0}},
        "excludedByReason": {"minor": 2.6, "text": "x"},
        "reconciliation": [{"measure": "rows", "input": 3, "difference": 99}]
    })j").object());
    // A number where text is expected reads as empty text, and the unknown kind does not stop the
    // reading.
    EXPECT_EQ(report.pipeline, "");
    EXPECT_FALSE(report.started.isValid());
    ASSERT_EQ(report.steps.size(), 2);
    // Fractions are cut off towards zero, so 12.7 becomes 12 and -3.9 becomes -3.
    EXPECT_EQ(report.steps[0], (PipelineReport::Step{"1 map", "", 12, -3, 0, 0}));
    // An entry that is no object still takes its place as a default step, so the steps after it
    // would keep their positions.
    EXPECT_EQ(report.steps[1], PipelineReport::Step{});
    // The faceAmount key alone marks the totals as having amounts, even with a value of zero and
    // no premium beside it.
    EXPECT_EQ(report.inputTotals, (PipelineReport::Totals{4, 0, 0, 0, true}));
    EXPECT_EQ(report.excludedByReason, (QMap<QString, std::int64_t>{{"minor", 2}, {"text", 0}}));
    ASSERT_EQ(report.reconciliation.size(), 1);
    // The stored difference of 99 is ignored because the report has no field for it, and a missing
    // ok counts as not reconciled.
    EXPECT_EQ(report.reconciliation[0], (PipelineReport::Reconciliation{"rows", 3, 0, 0, 0, false}));
}

// Converting a double beyond the 64-bit range to an integer is undefined in C++, so the range has
// to be checked before the cast. The lower limit -2^63 is itself a valid count, while 2^63 is not.
// Just below 2^63 doubles are 1024 apart, which makes 9223372036854774784 the last one that fits.
TEST(PipelineReport, CountsOutsideTheRangeOfA64BitCountReadAsZero) {
    struct Case {
        const char* json; // the number as another writer put it in the file
        std::int64_t count;
    };
    const Case cases[] = {
        {"1e300", 0},
        {"-1e300", 0},
        {"9223372036854775808", 0}, // 2^63, one past the largest count
        {"9.3e18", 0},
        {"-9223372036854775809", std::numeric_limits<std::int64_t>::min()}, // rounds to -2^63
        {"9223372036854774784", 9223372036854774784}, // the largest double below 2^63
        {"-2.5e18", -2500000000000000000},
        {"12.7", 12},
        {"-3.9", -3},
    };
    for (const Case& c : cases) {
        // The same number goes into every place that holds a count, so each of them has to apply
        // the range check.
        const QByteArray number(c.json);
        const PipelineReport report = PipelineReport::fromJson(QJsonDocument::fromJson(
            "{\"steps\": [{\"rowsIn\": " + number + ", \"rowsOut\": " + number + ", \"excluded\": " +
            number + ", \"rejected\": " + number + "}], \"totals\": {\"input\": {\"rows\": " +
            number + "}}, \"excludedByReason\": {\"r\": " + number + "}, \"rejectedByRule\": {\"r\": " +
            number + "}}").object());
        ASSERT_EQ(report.steps.size(), 1) << c.json;
        EXPECT_EQ(report.steps[0], (PipelineReport::Step{"", "", c.count, c.count, c.count, c.count}))
            << c.json;
        EXPECT_EQ(report.inputTotals.rows, c.count) << c.json;
        EXPECT_EQ(report.excludedByReason.value("r"), c.count) << c.json;
        EXPECT_EQ(report.rejectedByRule.value("r"), c.count) << c.json;
    }
}

// The difference is worked out from the four amounts, 10 - 7 - 2 - 0 = 1, while ok is written as
// stored. It is not derived again, because the tolerance that decided it is not part of the
// report.
TEST(PipelineReport, DifferenceIsComputedWhileWriting) {
    PipelineReport report;
    report.reconciliation = {{"rows", 10, 7, 2, 0, true}};
    const QJsonObject line = report.toJson()["reconciliation"].toArray().first().toObject();
    EXPECT_EQ(line["difference"].toDouble(), 1.0);
    EXPECT_TRUE(line["ok"].toBool());
}

} // namespace
