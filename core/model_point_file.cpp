#include "core/model_point_file.h"

#include "core/file_io.h"
#include "core/model_point_row_reader.h"
#include "core/rpt_layout.h"

#include <QFileInfo>

#include <algorithm>

namespace kivo {

namespace {

// Each column goes to the first field whose accepted names hold it, compared trimmed and
// without regard to case; a field keeps its leftmost column.
ModelPointRowReader::Columns locateColumns(const QStringList& header) {
    ModelPointRowReader::Columns columns;
    columns.fill(ModelPointRowReader::kNoColumn);
    const QList<MpField> fields = allMpFields();
    for (qsizetype column = 0; column < header.size(); ++column) {
        const QString name = header[column].trimmed();
        const auto matches = [&](MpField field) {
            const QStringList names = aliases(field);
            return std::any_of(names.begin(), names.end(), [&](const QString& accepted) {
                return name.compare(accepted, Qt::CaseInsensitive) == 0;
            });
        };
        const auto field = std::find_if(fields.begin(), fields.end(), matches);
        if (field != fields.end() &&
            columns[std::size_t(*field)] == ModelPointRowReader::kNoColumn) {
            columns[std::size_t(*field)] = column;
        }
    }
    return columns;
}

QString sourceOrDefault(const QString& sourceName) {
    return sourceName.isEmpty() ? QStringLiteral("model point file") : sourceName;
}

QString missingColumnsMessage(const QString& source, const QStringList& missing) {
    const QString accepted = aliases(MpField::AgeAtEntry).join(u'/') + QStringLiteral(", ") +
                             aliases(MpField::SumAssured).join(u'/');
    return QStringLiteral("%1: missing required column(s) %2. Accepted names include: %3.")
        .arg(source, missing.join(QStringLiteral(", ")), accepted);
}

} // namespace

ModelPointFile::Format ModelPointFile::formatFor(const QString& path) {
    return path.endsWith(QStringLiteral(".rpt"), Qt::CaseInsensitive) ? Format::Rpt : Format::Csv;
}

QList<MpField> ModelPointFile::requiredForStudies() {
    return {MpField::PolNumber, MpField::AgeAtEntry, MpField::SumAssured, MpField::AnnualPrem};
}

Outcome<ModelPointFile> ModelPointFile::load(const QString& path) {
    Outcome<QByteArray> bytes = io::readFile(path, io::kJsonFileLimit);
    if (!bytes.ok()) {
        return fail(bytes);
    }
    return parse(*bytes, formatFor(path), QFileInfo(path).fileName());
}

Outcome<QList<MpField>> ModelPointFile::readPoints(const CsvDocument& table,
                                                   const QString& sourceName,
                                                   const std::function<void(ModelPoint&&)>& take) {
    const QString source = sourceOrDefault(sourceName);
    const ModelPointRowReader::Columns columns = locateColumns(table.header);
    QList<MpField> present;
    for (const MpField field : allMpFields()) {
        if (columns[std::size_t(field)] != ModelPointRowReader::kNoColumn) {
            present.append(field);
        }
    }
    QStringList missing;
    for (const MpField field : requiredForStudies()) {
        if (!present.contains(field)) {
            missing.append(canonicalName(field));
        }
    }
    if (!missing.isEmpty()) {
        return Outcome<QList<MpField>>::failure(missingColumnsMessage(source, missing));
    }

    const ModelPointRowReader reader(source, columns);
    for (qsizetype row = 0; row < table.rows.size(); ++row) {
        ModelPoint point;
        const QString problem = reader.read(table.rows[row], row, point);
        if (!problem.isEmpty()) {
            return Outcome<QList<MpField>>::failure(problem);
        }
        take(std::move(point));
    }
    return Outcome<QList<MpField>>::success(std::move(present));
}

Outcome<ModelPointFile> ModelPointFile::parse(const QByteArray& bytes, Format format,
                                              const QString& sourceName) {
    const QString source = sourceOrDefault(sourceName);
    const auto failWith = [&](const QString& message) {
        return Outcome<ModelPointFile>::failure(QStringLiteral("%1: %2").arg(source, message));
    };

    QByteArray table = bytes;
    if (format == Format::Rpt) {
        Outcome<QByteArray> rebuilt = rebuildRptTable(bytes);
        if (!rebuilt.ok()) {
            return failWith(rebuilt.error);
        }
        table = std::move(*rebuilt);
    }
    const QChar delimiter = format == Format::Rpt ? QChar(u',') : QChar();
    Outcome<CsvDocument> parsed = CsvDocument::parse(table, {delimiter, true});
    if (!parsed.ok()) {
        return failWith(parsed.error);
    }

    ModelPointFile file;
    file.format = format;
    file.document = std::move(*parsed);
    file.points.reserve(file.document.rows.size());
    Outcome<QList<MpField>> fields = readPoints(file.document, sourceName, [&](ModelPoint&& point) {
        file.points.append(std::move(point));
    });
    if (!fields.ok()) {
        return fail(fields);
    }
    file.presentFields = std::move(*fields);
    return Outcome<ModelPointFile>::success(std::move(file));
}

} // namespace kivo
