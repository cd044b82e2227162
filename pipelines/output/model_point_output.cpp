/*
 * Turns the reconciled output table into a model point file and settles where that file may go.
 * The table is exported as CSV and parsed into points, the points are serialised in the target
 * format, and those bytes are parsed again so their totals can be compared with the table's before
 * anything reaches the disk. Problems with the data end in the report's outcome with a successful
 * status, so callers must look at report.written to learn whether a file exists.
 * report.outputTotals must be filled beforehand.
 */
#include "pipelines/output/model_point_output.h"

#include "core/model_point_file.h"
#include "pipelines/database/pipeline_database.h"
#include "pipelines/output/pipeline_totals.h"
#include "pipelines/output/table_export.h"
#include "pipelines/source/file_digest.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace kivo::storage {

namespace {

// Policies are compared with this fixed tolerance alone; amounts get theirs on top of the relative
// share that withinAllowance adds.
constexpr double kPolicyTolerance = 1e-6;
constexpr double kAmountTolerance = 0.01;

// The path with every link of its longest existing part resolved; the rest is kept as written.
QString canonicalForm(const QString& cleanPath) {
    // Expects a cleaned path, as the parts that do not exist are appended again unresolved. If
    // /p/link points to /p/data and "new" does not exist, /p/link/new/a.csv sets aside "a.csv" and
    // then "new", resolves /p/link, and gives /p/data/new/a.csv.
    QString existing = cleanPath;
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        // At the top a path is its own parent, so the loop could not go on; the empty result makes
        // resolveOutputPath refuse.
        if (info.path() == existing)
            return QString();
        // The walk goes from the end of the path upwards, so prepending keeps the parts in their
        // written order.
        rest.prepend(info.fileName());
        existing = info.path();
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    for (const QString& part : rest)
        canonical = QDir(canonical).filePath(part);
    return canonical;
}

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

QString grouped(std::int64_t count) {
    return QLocale().toString(qlonglong(count));
}

} // namespace

Outcome<QString> resolveOutputPath(const QString& projectRoot, const QString& outputPath,
                                   const QString& pipelineFile) {
    const QString joined = QFileInfo(outputPath).isAbsolute()
                               ? outputPath
                               : QDir(projectRoot).filePath(outputPath);
    const QString target = canonicalForm(QDir::cleanPath(joined));
    // The root is resolved as well, since a project opened through a link would otherwise not be a
    // prefix of the resolved target. It is empty when the folder does not exist.
    const QString root = QFileInfo(projectRoot).canonicalFilePath();
    // The added slash keeps /work/proj from accepting /work/proj2/a.csv, and it also refuses the
    // project folder itself as the target.
    if (target.isEmpty() || root.isEmpty() || !target.startsWith(root + QLatin1Char('/')))
        return Outcome<QString>::failure(
            QStringLiteral("%1: output.modelPointFile must be a path inside the project folder.")
                .arg(pipelineFile));
    return Outcome<QString>::success(target);
}

// Amounts are per policy and are multiplied by the policy count, as measureTotals does with its
// weight: 2 policies of 100000 add 200000 to the face amount.
std::optional<QString> readBackMismatch(const QList<ModelPoint>& readBack,
                                        const PipelineReport::Totals& output) {
    double policies = 0.0;
    double face = 0.0;
    double premium = 0.0;
    for (const ModelPoint& point : readBack) {
        policies += point.initPols;
        face += point.sumAssured * point.initPols;
        premium += point.annualPrem * point.initPols;
    }
    // A sum that is not a number fails this comparison and so counts as a mismatch.
    bool carried = std::fabs(policies - output.policies) <= kPolicyTolerance;
    // Amounts are compared only if the output table had both amount columns.
    if (output.amountsKnown) {
        // Totals of many rows added in another order differ in their last digits.
        carried = carried &&
                  withinAllowance(face - output.faceAmount, output.faceAmount, kAmountTolerance) &&
                  withinAllowance(premium - output.annualPremium, output.annualPremium,
                                  kAmountTolerance);
    }
    if (carried)
        return std::nullopt;
    return QStringLiteral("Not written: the model point file would not carry the reconciled "
                          "totals (policies %1 vs %2, face %3 vs %4, premium %5 vs %6).")
        .arg(fixed(policies, 6), fixed(output.policies, 6), fixed(face, 2),
             fixed(output.faceAmount, 2), fixed(premium, 2), fixed(output.annualPremium, 2));
}

Status writeModelPointOutput(PipelineContext& context, const QString& outputTable,
                             const io::DirectoryHandle& folder, const QString& fileName,
                             PipelineReport& report) {
    const auto table = queryText(context.session, QStringLiteral("SELECT %1 FROM %2")
                                                      .arg(exportSelectList(context, outputTable),
                                                           outputTable));
    if (!table)
        return fail(table);
    // The table passes through the CSV parser so that it meets the same rules as a model point
    // file; a refusal is a finding about the data and not a failed run.
    const auto parsed =
        ModelPointFile::parse(csvBytes(*table), ModelPointFile::Format::Csv,
                              report.outputPath);
    if (!parsed) {
        report.outcome =
            QStringLiteral("Not written: the output is not a valid model point file: %1")
                .arg(parsed.error);
        return Status::success();
    }
    QStringList missing;
    // The absent fields are gathered first, so that one message names them all.
    for (const MpField field : ModelPointFile::requiredForStudies()) {
        if (!parsed->presentFields.contains(field))
            missing.append(canonicalName(field));
    }
    if (!missing.isEmpty()) {
        report.outcome = QStringLiteral("Not written: the output lacks %1.")
                             .arg(missing.join(QStringLiteral(", ")));
        return Status::success();
    }

    const ModelPointFile::Format format = ModelPointFile::formatFor(fileName);
    // Formats other than Rpt are written as CSV.
    const Outcome<QByteArray> written = format == ModelPointFile::Format::Rpt
                                            ? ModelPointFile::toRpt(parsed->points)
                                            : ModelPointFile::toCsv(parsed->points);
    if (!written) {
        report.outcome = QStringLiteral("Not written: %1").arg(written.error);
        return Status::success();
    }
    const QByteArray& bytes = *written;
    // These are the very bytes to be written, so anything lost in serialising, such as digits,
    // shows up in the totals while no file has been touched.
    const auto readBack = ModelPointFile::parse(bytes, format, report.outputPath);
    // Bytes that do not parse count as no points; their sums of 0 then differ from any policy
    // total above the tolerance.
    if (const auto mismatch = readBackMismatch(
            readBack ? readBack->points : QList<ModelPoint>{}, report.outputTotals)) {
        report.outcome = *mismatch;
        return Status::success();
    }
    if (Status written = folder.writeFile(fileName, bytes); !written)
        return written;
    // Set only after the write succeeded, so a failed write leaves the report without a claim that
    // a file was written. The digest is taken from the bytes in memory.
    report.written = true;
    report.outputSha256 = bytesSha256(bytes);
    report.outcome =
        QStringLiteral("Wrote %1 model point(s) to %2. Excluded %3, rejected %4; reconciled.")
            .arg(grouped(report.outputTotals.rows), report.outputPath,
                 grouped(report.excludedTotals.rows), grouped(report.rejectedTotals.rows));
    return Status::success();
}

} // namespace kivo::storage
