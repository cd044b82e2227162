#pragma once

#include "core/outcome.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kivo {

// True for exactly three letters 'A' to 'Z', as ISO 4217 codes are written.
bool isValidCurrencyCode(const QString& code);

// The settings of a project, stored as "kivo.project.json" at its root.
struct ProjectManifest {
    static constexpr int kSchemaVersion = 1; // the only schema this build reads and writes
    static constexpr int kMaxNameLength = 128;
    static constexpr int kMaxDescriptionLength = 4000;

    int schemaVersion = kSchemaVersion;
    QString name;
    QString description;
    QString currency;
    QDate valuationDate;
    QDateTime createdUtc;
    QString createdBy;
    QString createdWithVersion;

    // One message per broken rule, in rule order; empty when the manifest is valid.
    QStringList validate() const;
    QJsonObject toJson() const;
    // Returns the failure text, empty on success; nothing is written when invalid.
    QString save(const QString& path) const;

    static Outcome<ProjectManifest> fromJson(const QJsonObject& object);
    static Outcome<ProjectManifest> load(const QString& path);
    static ProjectManifest createDefault(const QString& name);
};

} // namespace kivo
