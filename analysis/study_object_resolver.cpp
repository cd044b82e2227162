#include "analysis/study_object_resolver.h"

#include "core/file_io.h"
#include "core/json_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace kivo::analysis {

Resolver::Resolver(const ProjectIndex& project) : root_(project.root()) {
    // The scanner's entries come sorted by relative path without regard to case, so the last
    // of two definitions with the same kind and name is the one kept.
    for (const IndexedObject& entry : project.scan().objects) {
        if (!entry.isDir && isJsonObjectKind(entry.type.kind))
            index_.insert(key(entry.type.kind, entry.type.name), entry.absolutePath);
    }
}

Resolver::Resolver(const QString& root) : Resolver(ProjectIndex(root)) {}

QString Resolver::key(ObjectKind kind, const QString& name) {
    return ProjectIndex::key(kind, name);
}

Outcome<QJsonObject> Resolver::object(ObjectKind kind, const QString& name,
                                      const QString& context) {
    auto found = index_.constFind(key(kind, name));
    if (found == index_.constEnd() && kind == ObjectKind::Table)
        found = index_.constFind(key(ObjectKind::MortalityTable, name));
    if (found == index_.constEnd()) {
        return Outcome<QJsonObject>::failure(
            QStringLiteral("%1: %2 \"%3\" was not found in the project.")
                .arg(context, displayName(kind), name));
    }
    const QString path = found.value();
    hash(path);
    Outcome<QJsonObject> definition = io::readJsonObject(path);
    if (definition.ok())
        lastPath_ = path;
    return definition;
}

QString Resolver::rel(const QString& path) const {
    // A path built on a relative root is itself relative, and Qt would return it unchanged;
    // both sides are made absolute so the keys match those of any other root.
    return QDir(root_).relativeFilePath(QFileInfo(path).absoluteFilePath());
}

void Resolver::hash(const QString& path) {
    const Outcome<QByteArray> bytes = io::readFile(path, io::kJsonFileLimit);
    if (bytes.ok())
        record(path, *bytes);
}

Outcome<CsvDocument> Resolver::csv(const QString& path, const QString& context) {
    const Outcome<QByteArray> bytes = io::readFile(path, io::kJsonFileLimit);
    if (!bytes.ok())
        return Outcome<CsvDocument>::failure(QStringLiteral("%1: %2").arg(context, bytes.error));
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

QString Resolver::payloadPath(const QJsonObject& definition) const {
    const QString payload = definition.value(QStringLiteral("payload")).toString();
    return QFileInfo(lastPath_).absoluteDir().filePath(payload);
}

void Resolver::record(const QString& path, const QByteArray& bytes) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    hashes_.insert(rel(path), QString::fromLatin1(digest.toHex()));
}

int column(const CsvDocument& document, const QString& name) {
    for (int i = 0; i < document.header.size(); ++i) {
        if (document.header.at(i).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

Outcome<double> toNumber(const QString& text, const QString& context) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return Outcome<double>::failure(
            QStringLiteral("%1: \"%2\" is not a number.").arg(context, text));
    }
    return Outcome<double>::success(value);
}

} // namespace kivo::analysis
