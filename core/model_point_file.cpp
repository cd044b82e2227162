#include "core/model_point_file.h"

#include "core/file_io.h"
#include "core/csv_dialect.h"
#include "core/model_point_row_reader.h"
#include "core/model_point_scan.h"
#include "core/rpt_layout.h"
#include "core/text_lines.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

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

QString missingColumnsMessage(const QString& source, const QStringList& missing) {
    const QString accepted = aliases(MpField::AgeAtEntry).join(u'/') + QStringLiteral(", ") +
                             aliases(MpField::SumAssured).join(u'/');
    return QStringLiteral("%1: missing required column(s) %2. Accepted names include: %3.")
        .arg(source, missing.join(QStringLiteral(", ")), accepted);
}

// The table bytes of a file: the bytes themselves, or for RPT the table rebuilt from its '!' and
// '*' lines.
Outcome<QByteArray> tableBytes(const QByteArray& bytes, ModelPointFile::Format format,
                               const QString& source) {
    if (format != ModelPointFile::Format::Rpt) {
        return Outcome<QByteArray>::success(bytes);
    }
    Outcome<QByteArray> rebuilt = rebuildRptTable(bytes);
    if (!rebuilt.ok()) {
        return fail(QStringLiteral("%1: %2").arg(source, rebuilt.error));
    }
    return rebuilt;
}

// The delimiter to read a table with: the RPT layout is comma separated, CSV is detected.
QChar delimiterFor(ModelPointFile::Format format) {
    return format == ModelPointFile::Format::Rpt ? QChar(u',') : QChar();
}

QString sourceOrDefault(const QString& sourceName) {
    return sourceName.isEmpty() ? QStringLiteral("model point file") : sourceName;
}

// Places the header's columns and checks that the required ones are there; the reader of the
// rows on success.
Outcome<ModelPointRowReader> headerReader(const QString& source, const QStringList& header,
                                          ModelPointFile& file) {
    const ModelPointRowReader::Columns columns = locateColumns(header);
    for (const MpField field : allMpFields()) {
        if (columns[std::size_t(field)] != ModelPointRowReader::kNoColumn) {
            file.presentFields.append(field);
        }
    }
    QStringList missing;
    for (const MpField field : ModelPointFile::requiredForStudies()) {
        if (!file.presentFields.contains(field)) {
            missing.append(canonicalName(field));
        }
    }
    if (!missing.isEmpty()) {
        return fail(missingColumnsMessage(source, missing));
    }
    return Outcome<ModelPointRowReader>::success(ModelPointRowReader(source, columns));
}

// The points of a plain table, read from its byte spans; the file keeps no document. Nothing
// when the table's text can no longer be read as it was scanned.
std::optional<Outcome<ModelPointFile>> readPlain(const PlainTable& table,
                                                 ModelPointFile::Format format,
                                                 const QString& source) {
    if (const QString problem =
            csv::paddingProblem(table.records(), table.cells(), table.width());
        !problem.isEmpty()) {
        return fail(QStringLiteral("%1: %2").arg(source, problem));
    }
    ModelPointFile file;
    file.format = format;
    const Outcome<ModelPointRowReader> reader = headerReader(source, table.header(), file);
    if (!reader.ok()) {
        return fail(reader);
    }
    file.points.resize(table.rowCount());
    QString problem;
    const bool read = table.forEachRow([&](std::int64_t row, const std::vector<QStringView>& cells) {
        problem = reader->read(cells, row, file.points[row]);
        return problem.isEmpty();
    });
    if (!read) {
        return std::nullopt;
    }
    if (!problem.isEmpty()) {
        return fail(problem);
    }
    return Outcome<ModelPointFile>::success(std::move(file));
}

// Studies read the points only: a plain file is read line by line, twice (once to count and
// check, once for the points), and is never held whole, nor is a document made of it. Nothing
// for a file the whole reading must take: one that is not plain, is not a readable regular
// file within the size limit, breaks the RPT layout, or changed between the two readings.
std::optional<Outcome<ModelPointFile>> loadPlain(const QString& path,
                                                 ModelPointFile::Format format,
                                                 const QString& source) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > io::kJsonFileLimit) {
        return std::nullopt;
    }
    FileLines file(path, io::kJsonFileLimit);
    TableLines lines = [&file](const LineVisitor& visit) { return file.read(visit); };
    if (format == ModelPointFile::Format::Rpt) {
        lines = rptTableLines(std::move(lines));
    }
    const std::optional<PlainTable> table = PlainTable::scan(std::move(lines), delimiterFor(format));
    if (!table) {
        return std::nullopt;
    }
    return readPlain(*table, format, source);
}

} // namespace

ModelPointFile::Format ModelPointFile::formatFor(const QString& path) {
    return path.endsWith(QStringLiteral(".rpt"), Qt::CaseInsensitive) ? Format::Rpt : Format::Csv;
}

QList<MpField> ModelPointFile::requiredForStudies() {
    return {MpField::PolNumber, MpField::AgeAtEntry, MpField::SumAssured, MpField::AnnualPrem};
}

Outcome<ModelPointFile> ModelPointFile::load(const QString& path) {
    const Format format = formatFor(path);
    const QString source = QFileInfo(path).fileName();
    if (std::optional<Outcome<ModelPointFile>> plain =
            loadPlain(path, format, sourceOrDefault(source))) {
        return std::move(*plain);
    }
    Outcome<QByteArray> bytes = io::readFile(path, io::kJsonFileLimit);
    if (!bytes.ok()) {
        return Outcome<ModelPointFile>::failure(bytes.error);
    }
    return parse(*bytes, format, source);
}

Outcome<ModelPointFile> ModelPointFile::parse(const QByteArray& bytes, Format format,
                                              const QString& sourceName) {
    const QString source = sourceOrDefault(sourceName);
    const Outcome<QByteArray> table = tableBytes(bytes, format, source);
    if (!table.ok()) {
        return fail(table);
    }
    Outcome<CsvDocument> parsed = CsvDocument::parse(*table, {delimiterFor(format), true});
    if (!parsed.ok()) {
        return fail(QStringLiteral("%1: %2").arg(source, parsed.error));
    }

    ModelPointFile file;
    file.format = format;
    file.document = std::move(*parsed);
    file.points.reserve(file.document.rows.size());
    Outcome<QList<MpField>> fields = readPoints(file.document, source, [&](ModelPoint&& point) {
        file.points.append(std::move(point));
    });
    if (!fields.ok()) {
        return fail(fields);
    }
    file.presentFields = std::move(*fields);
    return Outcome<ModelPointFile>::success(std::move(file));
}

Outcome<QList<MpField>> ModelPointFile::readPoints(const CsvDocument& table,
                                                   const QString& sourceName,
                                                   const std::function<void(ModelPoint&&)>& take) {
    const QString source = sourceOrDefault(sourceName);
    ModelPointFile found;
    const Outcome<ModelPointRowReader> reader = headerReader(source, table.header, found);
    if (!reader.ok()) {
        return fail(reader);
    }
    std::vector<QStringView> cells;
    for (qsizetype row = 0; row < table.rows.size(); ++row) {
        table.rows.viewRow(row, cells);
        ModelPoint point;
        const QString problem = reader->read(cells, row, point);
        if (!problem.isEmpty()) {
            return fail(problem);
        }
        take(std::move(point));
    }
    return Outcome<QList<MpField>>::success(std::move(found.presentFields));
}

} // namespace kivo
