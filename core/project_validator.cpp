/*
 * Turns a project index into a list of problems. Folders and entries of other kinds are passed
 * over, the manifest goes through its own loader, and definition files are read and checked for
 * their common keys. A table whose definition gave no problem then has its payload looked up and,
 * for CSV, its header line checked. Each check returns its findings, empty when nothing is wrong,
 * and a failure that leaves nothing to inspect ends the checks of that file alone.
 */
#include "core/project_validator.h"

#include "core/csv_document.h"
#include "core/file_io.h"
#include "core/json_file.h"
#include "core/project_layout.h"
#include "core/project_manifest.h"
#include "core/project_scanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <optional>

namespace kivo {

namespace {

constexpr int kSupportedSchemaVersion = 1;
// At most 65536 bytes of a payload are asked for, so a check costs the same however large the file
// is.
constexpr qint64 kPayloadHeaderLimit = 64 * 1024;

// Callers that can name no line leave it 0.
Problem error(const QString& path, const QString& message, int line = 0) {
    return Problem{Problem::Severity::Error, path, message, line};
}

Problem warning(const QString& path, const QString& message) {
    return Problem{Problem::Severity::Warning, path, message, 0};
}

// Gives at most one problem, the first that applies. A "kind" that is not a string reads as empty
// and so counts as missing.
QList<Problem> kindProblems(const QString& path, const QJsonObject& object, ObjectKind expected) {
    const QString kind = object.value(QStringLiteral("kind")).toString();
    if (kind.isEmpty())
        return {error(
            path,
            QStringLiteral("Missing \"kind\". Expected \"%1\".").arg(objectKindId(expected)))};
    const std::optional<ObjectKind> named = objectKindFromId(kind);
    if (!named)
        return {error(path, QStringLiteral("Unknown kind \"%1\".").arg(kind))};
    if (*named != expected)
        return {error(path, QStringLiteral("File name says %1 but \"kind\" is \"%2\".")
                                .arg(displayName(expected), kind))};
    return {};
}

// With version 1 supported, 1 passes, 2 is reported as newer, and 0 or 1.5 as invalid, the latter
// worded as version 0. A string such as "1" already fails the number test.
QList<Problem> versionProblems(const QString& path, const QJsonObject& object) {
    const QJsonValue value = object.value(QStringLiteral("schemaVersion"));
    if (!value.isDouble())
        return {error(path, QStringLiteral("Missing or non-numeric \"schemaVersion\"."))};
    // A fraction or a number beyond int reads as 0, and is then invalid.
    const int version = value.toInt(0);
    if (version > kSupportedSchemaVersion)
        return {
            error(path, QStringLiteral("schemaVersion %1 is newer than this Kivo supports (%2).")
                            .arg(version)
                            .arg(kSupportedSchemaVersion))};
    if (version < kSupportedSchemaVersion)
        return {error(path, QStringLiteral("Invalid schemaVersion %1.").arg(version))};
    return {};
}

QList<Problem> nameProblems(const QString& path, const QJsonObject& object,
                            const QString& expectedName) {
    const QString name = object.value(QStringLiteral("name")).toString();
    if (name.isEmpty())
        return {warning(path, QStringLiteral("Missing \"name\"."))};
    // An empty expected name turns the comparison off.
    if (!expectedName.isEmpty() && name != expectedName)
        return {warning(path, QStringLiteral("\"name\" is \"%1\" but the file is named \"%2\". "
                                             "References use the file name.")
                                  .arg(name, expectedName))};
    return {};
}

// The first line of a file, read from its first 64 KiB; empty when it cannot be read. A FIFO
// or device put there is never read.
QByteArray firstLine(const QString& path) {
    auto head = io::readFileStart(path, kPayloadHeaderLimit);
    if (!head)
        return {};
    // The line feed stays with the line. When the bytes read hold none, all of them are returned.
    if (const qsizetype end = head->indexOf('\n'); end >= 0)
        head->truncate(end + 1);
    return *head;
}

// Trouble with finding the payload is charged to the definition that names it, trouble with the
// header to the payload itself.
QList<Problem> payloadProblems(const QString& root, const QString& definitionPath,
                               const QString& definitionRelative, const QJsonObject& object) {
    const QString payload = object.value(QStringLiteral("payload")).toString();
    if (payload.isEmpty())
        return {error(definitionRelative, QStringLiteral("Table has no \"payload\" file."))};
    // A relative payload is looked up beside the definition, not at the project root: "a.csv"
    // named in "tables/x.json" means "tables/a.csv". An absolute path is taken as it is.
    const QString payloadPath = QFileInfo(definitionPath).absoluteDir().filePath(payload);
    const QFileInfo payloadInfo(payloadPath);
    if (!payloadInfo.exists())
        return {error(definitionRelative,
                      QStringLiteral("Payload \"%1\" does not exist.").arg(payload))};
    // A FIFO, device or socket would hold whoever reads it: the studio names it instead.
    if (!payloadInfo.isFile() && !payloadInfo.isDir())
        return {error(definitionRelative,
                      QStringLiteral("Payload \"%1\" is not a plain file.").arg(payload))};
    // Other formats are checked only for their presence on disk.
    if (!payloadInfo.fileName().endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        return {};

    const QString payloadRelative = QDir(root).relativeFilePath(payloadPath);
    auto header = CsvDocument::parse(firstLine(payloadPath), {QChar(), true});
    if (!header)
        return {error(payloadRelative, header.error)};
    QList<Problem> problems;
    for (const QString& message : header->headerProblems())
        problems.append(error(payloadRelative, message, 1));
    return problems;
}

// The syntax error, with its line, or the top level that is no object; none when `bytes` hold
// a JSON object, which `object` then receives.
std::optional<Problem> notAnObject(const QString& path, const QByteArray& bytes,
                                   QJsonObject& object) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The parser reports only an offset, so the same bytes are needed again to find the line
        // and column.
        const auto [line, column] = io::lineColumnForOffset(bytes, parseError.offset);
        return error(path,
                     QStringLiteral("JSON syntax error (column %1): %2")
                         .arg(QString::number(column), parseError.errorString()),
                     line);
    }
    if (!document.isObject())
        return error(path, QStringLiteral("Top level must be a JSON object."), 1);
    // Reached only on success, so after a failure the caller's object is untouched.
    object = document.object();
    return std::nullopt;
}

// Checked like a definition's text, so a syntax error carries its line and names the file only
// by the problem's own path.
QList<Problem> manifestProblems(const IndexedObject& entry) {
    auto bytes = io::readFile(entry.absolutePath, io::kJsonFileLimit);
    if (!bytes)
        return {error(entry.relativePath, bytes.error)};
    QJsonObject object;
    if (const auto problem = notAnObject(entry.relativePath, *bytes, object))
        return {*problem};
    // The loader's own rules decide here, which is why the manifest does not pass through
    // validateObjectFile.
    if (auto manifest = ProjectManifest::fromJson(object); !manifest)
        return {error(entry.relativePath, manifest.error)};
    return {};
}

QList<Problem> definitionProblems(const QString& root, const IndexedObject& entry) {
    // The size comes from the scan, which lets an oversized file be refused without opening it.
    // The file may have grown since, so the read below gets the same limit.
    if (entry.size > io::kValidationFileLimit)
        return {error(entry.relativePath,
                      QStringLiteral("Definition file is larger than 16 MB; bulk data belongs in "
                                     "a payload file."))};
    auto bytes = io::readFile(entry.absolutePath, io::kValidationFileLimit);
    if (!bytes)
        return {error(entry.relativePath, bytes.error)};

    QList<Problem> problems = ProjectValidator::validateObjectFile(
        entry.relativePath, *bytes, entry.type.kind, entry.type.name);
    const bool table =
        entry.type.kind == ObjectKind::Table || entry.type.kind == ObjectKind::MortalityTable;
    // Even a warning, such as a "name" that differs from the file name, keeps the payload from
    // being checked until it is resolved.
    if (table && problems.isEmpty()) {
        // The bytes were just checked to be an object.
        const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
        // The list is empty at this point, so assigning loses no earlier problem.
        problems = payloadProblems(root, entry.absolutePath, entry.relativePath, object);
    }
    return problems;
}

} // namespace

// Text that is not a JSON object ends the check with one problem. Otherwise kind, version and name
// are tested independently, so one file can yield three problems at once: a wrong kind, a wrong
// version and a missing name.
QList<Problem> ProjectValidator::validateObjectFile(const QString& path, const QByteArray& bytes,
                                                    ObjectKind expectedKind,
                                                    const QString& expectedName) {
    QJsonObject object;
    if (const auto problem = notAnObject(path, bytes, object))
        return {*problem};
    QList<Problem> problems = kindProblems(path, object, expectedKind);
    problems += versionProblems(path, object);
    // The manifest's file name is fixed, so its "name" has nothing to match.
    if (expectedKind != ObjectKind::Project)
        problems += nameProblems(path, object, expectedName);
    return problems;
}

QList<Problem> ProjectValidator::validate(const ScanResult& scan) {
    QList<Problem> problems;
    // The path is left empty because this warning concerns the whole project, not one file.
    if (scan.truncated)
        problems.append(
            warning(QString(), QStringLiteral("Project has more files than the explorer "
                                              "indexes; some objects are not shown or "
                                              "validated.")));
    bool manifestSeen = false;
    for (const IndexedObject& entry : scan.objects) {
        if (entry.isDir)
            continue;
        if (entry.type.kind == ObjectKind::Project) {
            // Set before the check, so a manifest that is present but broken is not reported as
            // missing too.
            manifestSeen = true;
            problems += manifestProblems(entry);
        } else if (isJsonObjectKind(entry.type.kind)) {
            problems += definitionProblems(scan.root, entry);
        }
    }
    // With an empty root no manifest is expected. A root folder that does not exist still has its
    // path in the scan result and gets the error.
    if (!manifestSeen && !scan.root.isEmpty())
        problems.append(error(ProjectLayout::manifestFileName(),
                              QStringLiteral("Project manifest is missing.")));
    return problems;
}

} // namespace kivo
