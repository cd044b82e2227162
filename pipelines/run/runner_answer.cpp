/*
 * Turns a staged run's outcome into a JSON object and reads such an object back from the staging
 * folder. Texts are bounded in both directions, so neither side relies on the other having done
 * it. Reading goes from bytes to JSON to a check of the required fields; a fault in any of these
 * is worded by runnerFailureText, while an error that the answer itself reports is handed on in
 * its own words.
 */
#include "pipelines/run/runner_answer.h"

#include "core/json_file.h"
#include "pipelines/runner/runner_protocol.h"

#include <QDir>

#include <limits>

namespace kivo::storage {

namespace {

using Result = Outcome<PipelineReport>;

Result unbelievable(const QString& what) {
    return Result::failure(runnerFailureText(what));
}

Result lacking(const char* field) {
    return unbelievable(QStringLiteral("left an answer without \"%1\"").arg(QLatin1String(field)));
}

// Counts come from a file and may be anything a 64-bit count holds: a sum beyond that range is
// held at its bound instead of wrapping round to the other sign.
std::int64_t heldSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum can overflow only when both operands have the same sign, so the sign of b alone picks
    // the bound: the maximum plus 1 stays at the maximum.
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

QMap<QString, std::int64_t> boundedCounts(const QMap<QString, std::int64_t>& counts) {
    QMap<QString, std::int64_t> bounded;
    for (auto count = counts.cbegin(); count != counts.cend(); ++count) {
        // A new key starts at 0, so two keys that are bounded to the same text, with counts 3 and
        // 4, leave one entry of 7.
        std::int64_t& sum = bounded[boundedText(count.key())];
        sum = heldSum(sum, count.value());
    }
    return bounded;
}

// What a believable answer holds, whatever else it lacks: a failure with its message, or a
// report with its outcome and whether the output was written.
Result answerFromJson(const QJsonObject& answer) {
    const QJsonValue ok = answer.value(QLatin1String("ok"));
    // A missing key gives an undefined value, which is not a bool either, so absence and a wrong
    // type such as a quoted "true" are refused alike.
    if (!ok.isBool())
        return lacking("ok");
    if (!ok.toBool()) {
        const QString error = answer.value(QLatin1String("error")).toString();
        if (error.isEmpty())
            return lacking("error");
        return Result::failure(boundedText(error));
    }
    const QJsonObject report = answer.value(QLatin1String("report")).toObject();
    if (report.value(QLatin1String("outcome")).toString().isEmpty())
        return lacking("report.outcome");
    // Only the type is checked, because false is a valid value here: a run can succeed without
    // writing its output.
    if (!report.value(QLatin1String("output")).toObject().value(QLatin1String("written")).isBool())
        return lacking("report.output.written");
    return Result::success(boundedReport(PipelineReport::fromJson(report)));
}

} // namespace

QString runnerFailureText(const QString& what) {
    return QStringLiteral("The pipeline's process %1; nothing was written.").arg(what);
}

PipelineReport boundedReport(const PipelineReport& report) {
    PipelineReport bounded = report;
    for (QString* text :
         {&bounded.pipeline, &bounded.sourceName, &bounded.sourceConnector, &bounded.sourceLocation,
          &bounded.sourceSha256, &bounded.outputPath, &bounded.outputSha256, &bounded.outcome})
        *text = boundedText(*text);
    for (PipelineReport::Step& step : bounded.steps) {
        step.step = boundedText(step.step);
        step.type = boundedText(step.type);
    }
    for (PipelineReport::Reconciliation& line : bounded.reconciliation)
        line.measure = boundedText(line.measure);
    // Both maps are rebuilt from the original report, since bounding changes their keys and may
    // merge entries.
    bounded.excludedByReason = boundedCounts(report.excludedByReason);
    bounded.rejectedByRule = boundedCounts(report.rejectedByRule);
    return bounded;
}

QJsonObject runnerAnswer(const Outcome<PipelineReport>& staged) {
    if (!staged)
        return {{QStringLiteral("ok"), false},
                {QStringLiteral("error"), boundedText(staged.error)}};
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("report"), boundedReport(*staged).toJson()}};
}

Outcome<PipelineReport> readRunnerAnswer(const io::DirectoryHandle& staging) {
    const QString path = staging.filePath(QLatin1String(runner::kAnswerFile));
    const auto bytes = staging.readFile(QLatin1String(runner::kAnswerFile), kRunnerAnswerLimit);
    if (!bytes)
        return unbelievable(QStringLiteral("left no readable answer (%1)").arg(bytes.error));
    const auto answer = io::parseJsonObject(*bytes);
    if (!answer)
        return unbelievable(QStringLiteral("left no readable answer (%1: %2)")
                                .arg(QDir::toNativeSeparators(path), answer.error));
    return answerFromJson(*answer);
}

} // namespace kivo::storage
