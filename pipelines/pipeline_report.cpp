/*
 * Converts a pipeline report to JSON and back. toJson and fromJson handle the top level and pass
 * steps, totals, counts and reconciliation lines to small helpers that come in writing and reading
 * pairs. The keys are repeated as literals on both sides, so a key renamed in one half silently
 * reads back as empty, zero or false until the other half follows. Reading does not validate or
 * recompute: stored totals and ok flags are taken as they stand. The run folder is not part of the
 * JSON, so it is empty in a report that was read back.
 */
#include "pipelines/pipeline_report.h"

#include <QJsonArray>

namespace kivo::storage {

namespace {

// Text with an offset or a "Z" is converted from it; text without one is taken as local time
// first. A value that is not a string, or not a date, gives an invalid QDateTime.
QDateTime utcFromText(const QJsonValue& value) {
    return QDateTime::fromString(value.toString(), Qt::ISODate).toUTC();
}

// Counts are written as doubles and read back truncated toward zero. A number outside the range
// of a 64-bit count (another writer's 1e300) has no count it could stand for and reads as 0, as
// a value that is not a number does; both bounds are exact doubles (-2^63 and 2^63).
std::int64_t wholeNumber(const QJsonValue& value) {
    constexpr double kBound = 9223372036854775808.0;
    const double number = value.toDouble();
    // The upper bound is excluded because the largest 64-bit count is 2^63 - 1, while -2^63 itself
    // fits. Writing the test as a negation also sends NaN to 0, since every comparison with NaN is
    // false.
    if (!(number >= -kBound && number < kBound))
        return 0;
    // Must stay behind the range check, because converting a double that does not fit is undefined
    // behaviour. 12.9 becomes 12 and -12.9 becomes -12.
    return static_cast<std::int64_t>(number);
}

// JSON numbers are doubles here, so counts are exact up to 2^53; beyond that neighbouring counts
// can share one double.
QJsonObject stepToJson(const PipelineReport::Step& step) {
    return {{QStringLiteral("step"), step.step},
            {QStringLiteral("type"), step.type},
            {QStringLiteral("rowsIn"), double(step.rowsIn)},
            {QStringLiteral("rowsOut"), double(step.rowsOut)},
            {QStringLiteral("excluded"), double(step.excluded)},
            {QStringLiteral("rejected"), double(step.rejected)}};
}

PipelineReport::Step stepFromJson(const QJsonObject& object) {
    PipelineReport::Step step;
    step.step = object.value(QLatin1String("step")).toString();
    step.type = object.value(QLatin1String("type")).toString();
    step.rowsIn = wholeNumber(object.value(QLatin1String("rowsIn")));
    step.rowsOut = wholeNumber(object.value(QLatin1String("rowsOut")));
    step.excluded = wholeNumber(object.value(QLatin1String("excluded")));
    step.rejected = wholeNumber(object.value(QLatin1String("rejected")));
    return step;
}

// The difference is derived while writing and has no field in the struct. Input 100, output 90,
// excluded 7 and rejected 3 give 0; with rejected 2 it would be 1.
QJsonObject lineToJson(const PipelineReport::Reconciliation& line) {
    return {{QStringLiteral("measure"), line.measure},
            {QStringLiteral("input"), line.input},
            {QStringLiteral("output"), line.output},
            {QStringLiteral("excluded"), line.excluded},
            {QStringLiteral("rejected"), line.rejected},
            {QStringLiteral("difference"),
             ((line.input - line.output) - line.excluded) - line.rejected},
            {QStringLiteral("ok"), line.ok}};
}

// The stored difference is ignored, and ok is read rather than worked out again, because the
// tolerance it was judged by is not in the file.
PipelineReport::Reconciliation lineFromJson(const QJsonObject& object) {
    PipelineReport::Reconciliation line;
    line.measure = object.value(QLatin1String("measure")).toString();
    line.input = object.value(QLatin1String("input")).toDouble();
    line.output = object.value(QLatin1String("output")).toDouble();
    line.excluded = object.value(QLatin1String("excluded")).toDouble();
    line.rejected = object.value(QLatin1String("rejected")).toDouble();
    line.ok = object.value(QLatin1String("ok")).toBool();
    return line;
}

// A count that cannot be read keeps its key with the value 0, so the reason or rule still shows
// up.
QMap<QString, std::int64_t> countsFromJson(const QJsonObject& object) {
    QMap<QString, std::int64_t> counts;
    for (auto it = object.begin(); it != object.end(); ++it)
        counts.insert(it.key(), wholeNumber(it.value()));
    return counts;
}

} // namespace

// Fractions of a second are dropped, so a report whose times carry milliseconds does not compare
// equal to itself after a round trip. An invalid time gives an empty string, which reads back as
// invalid.
QString utcTimeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

QJsonObject totalsToJson(const PipelineReport::Totals& totals) {
    QJsonObject object{{QStringLiteral("rows"), double(totals.rows)},
                       {QStringLiteral("policies"), totals.policies}};
    // Unknown amounts are left out rather than written as 0, which would look like a measured
    // zero. totalsFromJson relies on this to restore amountsKnown.
    if (totals.amountsKnown) {
        object.insert(QStringLiteral("faceAmount"), totals.faceAmount);
        object.insert(QStringLiteral("annualPremium"), totals.annualPremium);
    }
    return object;
}

QJsonObject countsToJson(const QMap<QString, std::int64_t>& counts) {
    QJsonObject object;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        object.insert(it.key(), double(it.value()));
    return object;
}

PipelineReport::Totals totalsFromJson(const QJsonObject& object) {
    PipelineReport::Totals totals;
    totals.rows = wholeNumber(object.value(QLatin1String("rows")));
    totals.policies = object.value(QLatin1String("policies")).toDouble();
    totals.faceAmount = object.value(QLatin1String("faceAmount")).toDouble();
    totals.annualPremium = object.value(QLatin1String("annualPremium")).toDouble();
    // The presence of faceAmount alone stands for both amounts, since totalsToJson writes the two
    // together. A measured amount of 0 therefore stays known, while a missing key means it was not
    // measured.
    totals.amountsKnown = object.contains(QLatin1String("faceAmount"));
    return totals;
}

// Lists become arrays in their own order, so steps and reconciliation lines read back in the order
// of the run. The two count maps become objects keyed by reason or rule.
QJsonObject PipelineReport::toJson() const {
    QJsonArray stepArray;
    for (const Step& step : steps)
        stepArray.append(stepToJson(step));
    QJsonArray lines;
    for (const Reconciliation& line : reconciliation)
        lines.append(lineToJson(line));
    return {
        {QStringLiteral("kind"), QStringLiteral("pipelineControlReport")},
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("pipeline"), pipeline},
        {QStringLiteral("startedUtc"), utcTimeText(started)},
        {QStringLiteral("finishedUtc"), utcTimeText(finished)},
        {QStringLiteral("source"), QJsonObject{{QStringLiteral("name"), sourceName},
                                               {QStringLiteral("connector"), sourceConnector},
                                               {QStringLiteral("location"), sourceLocation},
                                               {QStringLiteral("sha256"), sourceSha256}}},
        {QStringLiteral("output"), QJsonObject{{QStringLiteral("path"), outputPath},
                                               {QStringLiteral("sha256"), outputSha256},
                                               {QStringLiteral("written"), written}}},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("steps"), stepArray},
        {QStringLiteral("totals"), QJsonObject{{QStringLiteral("input"), totalsToJson(inputTotals)},
                                               {QStringLiteral("output"), totalsToJson(outputTotals)},
                                               {QStringLiteral("excluded"),
                                                totalsToJson(excludedTotals)},
                                               {QStringLiteral("rejected"),
                                                totalsToJson(rejectedTotals)}}},
        {QStringLiteral("excludedByReason"), countsToJson(excludedByReason)},
        {QStringLiteral("rejectedByRule"), countsToJson(rejectedByRule)},
        {QStringLiteral("reconciliation"), lines},
    };
}

// Neither kind nor schemaVersion is looked at, so a caller that must tell a control report from
// other JSON has to check that itself. An empty object gives a report with invalid times, no steps
// and zero totals.
PipelineReport PipelineReport::fromJson(const QJsonObject& object) {
    PipelineReport report;
    report.pipeline = object.value(QLatin1String("pipeline")).toString();
    report.outcome = object.value(QLatin1String("outcome")).toString();
    report.started = utcFromText(object.value(QLatin1String("startedUtc")));
    report.finished = utcFromText(object.value(QLatin1String("finishedUtc")));

    const QJsonObject source = object.value(QLatin1String("source")).toObject();
    report.sourceName = source.value(QLatin1String("name")).toString();
    report.sourceConnector = source.value(QLatin1String("connector")).toString();
    report.sourceLocation = source.value(QLatin1String("location")).toString();
    report.sourceSha256 = source.value(QLatin1String("sha256")).toString();

    const QJsonObject output = object.value(QLatin1String("output")).toObject();
    report.outputPath = output.value(QLatin1String("path")).toString();
    report.outputSha256 = output.value(QLatin1String("sha256")).toString();
    report.written = output.value(QLatin1String("written")).toBool();

    // An element that is not an object still adds a step, with empty texts and zero counts, so the
    // number of steps matches the array.
    for (const QJsonValue& step : object.value(QLatin1String("steps")).toArray())
        report.steps.append(stepFromJson(step.toObject()));

    // A missing group of totals arrives as an empty object and becomes zero totals with
    // amountsKnown false.
    const QJsonObject totals = object.value(QLatin1String("totals")).toObject();
    report.inputTotals = totalsFromJson(totals.value(QLatin1String("input")).toObject());
    report.outputTotals = totalsFromJson(totals.value(QLatin1String("output")).toObject());
    report.excludedTotals = totalsFromJson(totals.value(QLatin1String("excluded")).toObject());
    report.rejectedTotals = totalsFromJson(totals.value(QLatin1String("rejected")).toObject());

    report.excludedByReason =
        countsFromJson(object.value(QLatin1String("excludedByReason")).toObject());
    report.rejectedByRule = countsFromJson(object.value(QLatin1String("rejectedByRule")).toObject());

    // Lines are kept as read, also when their figures do not agree with their ok flag.
    for (const QJsonValue& line : object.value(QLatin1String("reconciliation")).toArray())
        report.reconciliation.append(lineFromJson(line.toObject()));
    return report;
}

} // namespace kivo::storage
