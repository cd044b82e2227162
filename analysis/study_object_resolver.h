#pragma once

#include "analysis/input_scope.h"
#include "core/csv_document.h"
#include "core/object_kind.h"
#include "core/outcome.h"
#include "core/project_index.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>

namespace kivo::analysis {

// Finds a study's objects by kind and name in the project's own scan, reads their definition
// files and payload CSVs, and records the SHA-256 of every file it reads. One resolver lives
// for one resolution of study inputs and is used from one thread.
class Resolver {
public:
    // Indexes every JSON definition file of the project's scan by kind and name. A confined
    // resolver reads no file that lies outside the project's root (see admit).
    explicit Resolver(const ProjectIndex& project, InputScope scope = InputScope::Anywhere);
    // Scans the project below `root` first.
    explicit Resolver(const QString& root, InputScope scope = InputScope::Anywhere);

    // The index key of an object: kind id, ':', name.
    static QString key(ObjectKind kind, const QString& name);

    // The named object's definition, read and hashed. An assumption table that is not in the
    // project may be stood in for by a mortality table of the same name, never the reverse.
    // `context` is the text before the colon of the not-found message.
    Outcome<QJsonObject> object(ObjectKind kind, const QString& name, const QString& context);

    // The project-relative form of a path: '/' separators, "../" for files outside the root.
    QString rel(const QString& path) const;

    // Whether the file at `path` may be read: always for an unconfined resolver; for a confined
    // one only when the path, and the file it names with every symbolic link resolved, lie
    // inside the root. Decided before any byte is read; the refusal names `context`.
    Status admit(const QString& path, const QString& context) const;

    // Records the file's SHA-256 under its project-relative path; an unreadable file is skipped
    // (the read that follows reports it).
    void hash(const QString& path);

    // Reads, hashes and parses a payload CSV (delimiter detected, header line).
    Outcome<CsvDocument> csv(const QString& path, const QString& context);

    // The payload of the definition read last, resolved against that definition's folder.
    QString payloadPath(const QJsonObject& definition) const;

    const QString& root() const { return root_; }
    const QMap<QString, QString>& index() const { return index_; }
    // Project-relative path -> lower-case hexadecimal SHA-256.
    const QMap<QString, QString>& hashes() const { return hashes_; }
    // Absolute path of the last definition that object() read successfully.
    const QString& lastPath() const { return lastPath_; }

private:
    void record(const QString& path, const QByteArray& bytes);

    QString root_;
    InputScope scope_;
    QMap<QString, QString> index_;
    QMap<QString, QString> hashes_;
    QString lastPath_;
};

// Index of the first header cell that, trimmed, equals `name` without regard to case; -1 if none.
int column(const CsvDocument& document, const QString& name);

// A payload cell as a finite number; `context` names the file and row in the failure. It is
// asked for only then: tables hold many thousands of cells, and most studies fail on none.
Outcome<double> toNumber(const QString& text, const std::function<QString()>& context);

} // namespace kivo::analysis
