/*
 * Looks up a project's JSON definitions by kind and name, reads them and the CSV files they point
 * to, and keeps a SHA-256 digest of what was read. The constructor builds an index from keys to
 * absolute paths, and object() and csv() both pass a path through admit() before opening it.
 * Digests gather in hashes_ under root-relative paths. A successful object() also sets lastPath_,
 * on which payloadPath() depends, so the order of calls matters. The free functions at the end
 * find a column and parse a cell.
 */
#include "analysis/study_object_resolver.h"

#include "core/decimal_text.h"
#include "core/file_io.h"
#include "core/json_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace kivo::analysis {

Resolver::Resolver(const ProjectIndex& project, InputScope scope)
    : root_(project.root()), scope_(scope) {
    // The scanner's entries come sorted by relative path without regard to case, so the last
    // of two definitions with the same kind and name is the one kept.
    for (const IndexedObject& entry : project.scan().objects) {
        // Directories and kinds without a JSON definition stay out of the index, so object()
        // reports them as not found.
        if (!entry.isDir && isJsonObjectKind(entry.type.kind))
            index_.insert(key(entry.type.kind, entry.type.name), entry.absolutePath);
    }
}

Resolver::Resolver(const QString& root, InputScope scope) : Resolver(ProjectIndex(root), scope) {}

QString Resolver::key(ObjectKind kind, const QString& name) {
    return ProjectIndex::key(kind, name);
}

Outcome<QJsonObject> Resolver::object(ObjectKind kind, const QString& name,
                                      const QString& context) {
    auto found = index_.constFind(key(kind, name));
    // A plain table wins over a mortality table of the same name; a request for a mortality table
    // has no such fallback.
    if (found == index_.constEnd() && kind == ObjectKind::Table)
        found = index_.constFind(key(ObjectKind::MortalityTable, name));
    if (found == index_.constEnd()) {
        return Outcome<QJsonObject>::failure(
            QStringLiteral("%1: %2 \"%3\" was not found in the project.")
                .arg(context, displayName(kind), name));
    }
    const QString path = found.value();
    // Must come before hash(), which already opens the file: a refused path is neither read nor
    // recorded.
    if (Status admitted = admit(path, context); !admitted.ok())
        return fail(admitted);
    hash(path);
    Outcome<QJsonObject> definition = io::readJsonObject(path);
    // Moves only on success, so after a failed call payloadPath() still resolves against the
    // definition read before it.
    if (definition.ok())
        lastPath_ = path;
    return definition;
}

QString Resolver::rel(const QString& path) const {
    // A path built on a relative root is itself relative, and Qt would return it unchanged;
    // both sides are made absolute so the keys match those of any other root.
    return QDir(root_).relativeFilePath(QFileInfo(path).absoluteFilePath());
}

Status Resolver::admit(const QString& path, const QString& context) const {
    if (scope_ == InputScope::Anywhere)
        return Status::success();
    // The written path must stay inside, and so must the file that its links lead to; a file
    // that does not exist is left to the read, which reports it.
    const QString written =
        QDir(QDir::cleanPath(QFileInfo(root_).absoluteFilePath()))
            .relativeFilePath(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // With root /p, the path /p/../q/a.json becomes "../q/a.json" and is refused, while a folder
    // named "..data" passes. An absolute result arises where no relative path exists, as between
    // Windows drives.
    const bool writtenInside = written != QLatin1String("..") &&
                               !written.startsWith(QLatin1String("../")) &&
                               !QDir::isAbsolutePath(written);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The slash keeps /p/study2/a.csv from passing as inside /p/study. The root is made canonical
    // too, so a root that is itself reached through a link still matches.
    const bool linkedInside =
        canonical.isEmpty() ||
        canonical.startsWith(QFileInfo(root_).canonicalFilePath() + QLatin1Char('/'));
    if (writtenInside && linkedInside)
        return Status::success();
    return Status::failure(
        QStringLiteral("%1: the input \"%2\" lies outside the project folder and was not read.")
            .arg(context, written));
}

// A failed read leaves no digest and no error here; object() reports it from its own read.
void Resolver::hash(const QString& path) {
    const Outcome<QByteArray> bytes = io::readFile(path, io::kJsonFileLimit);
    if (bytes.ok())
        record(path, *bytes);
}

Outcome<CsvDocument> Resolver::csv(const QString& path, const QString& context) {
    if (Status admitted = admit(path, context); !admitted.ok())
        return fail(admitted);
    const Outcome<QByteArray> bytes = io::readFile(path, io::kJsonFileLimit);
    if (!bytes.ok())
        return Outcome<CsvDocument>::failure(QStringLiteral("%1: %2").arg(context, bytes.error));
    // Recorded before parsing, so a file that turns out malformed still has its digest.
    record(path, *bytes);

    CsvDocument::ParseOptions options;
    options.delimiter = QChar(0);
    options.hasHeader = true;
    Outcome<CsvDocument> document = CsvDocument::parse(*bytes, options);
    if (!document.ok()) {
        return Outcome<CsvDocument>::failure(
            QStringLiteral("%1: %2").arg(rel(path), document.error));
    }
    return document;
}

// A relative payload is taken from the folder of the last definition read; an absolute one is
// returned as it stands, and csv() then judges it by scope.
QString Resolver::payloadPath(const QJsonObject& definition) const {
    const QString payload = definition.value(QStringLiteral("payload")).toString();
    return QFileInfo(lastPath_).absoluteDir().filePath(payload);
}

void Resolver::record(const QString& path, const QByteArray& bytes) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    hashes_.insert(rel(path), QString::fromLatin1(digest.toHex()));
}

// Returns the first match, or -1 when there is none; a header " Age " matches "age".
int column(const CsvDocument& document, const QString& name) {
    for (int i = 0; i < document.header.size(); ++i) {
        if (document.header.at(i).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The context is a function so that its text is built only on failure. Infinities and NaN are
// refused as well.
Outcome<double> toNumber(const QString& text, const std::function<QString()>& context) {
    double value = 0.0;
    if (!readDecimal(QStringView(text).trimmed(), value) || !std::isfinite(value)) {
        return Outcome<double>::failure(
            QStringLiteral("%1: \"%2\" is not a number.").arg(context(), text));
    }
    return Outcome<double>::success(value);
}

} // namespace kivo::analysis
