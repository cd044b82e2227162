#include "storage/database_target.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace kivo::storage {

namespace {

// A password keyword at the start, after ";" or white space, or as a URI query parameter
// ("?password=", "&pwd="); or a password before a URI's host, with or without a user name
// ("postgresql://user:secret@host", "postgresql://:secret@host").
const QRegularExpression& passwordPattern() {
    static const QRegularExpression pattern = [] {
        QRegularExpression expression(
            QStringLiteral(R"((?:^|[;\s?&])(?:password|pwd)\s*=|://[^/@:\s]*:[^/@\s]+@)"),
            QRegularExpression::CaseInsensitiveOption);
        expression.optimize();
        return expression;
    }();
    return pattern;
}

} // namespace

Outcome<DatabaseTarget> databaseTargetFromSource(const QJsonObject& sourceObject,
                                                 const QString& sourceName) {
    const QJsonObject options = sourceObject.value(QStringLiteral("options")).toObject();
    DatabaseTarget target;
    target.location = sourceObject.value(QStringLiteral("location")).toString();
    target.schema = options.value(QStringLiteral("schema")).toString();
    target.passwordEnv = options.value(QStringLiteral("passwordEnv")).toString();

    if (target.location.isEmpty()) {
        return Outcome<DatabaseTarget>::failure(
            QStringLiteral("Data source \"%1\" has no location (connection string).")
                .arg(sourceName));
    }
    if (passwordPattern().match(target.location).hasMatch()) {
        return Outcome<DatabaseTarget>::failure(
            QStringLiteral("Data source \"%1\" contains a password. Remove it and set "
                           "options.passwordEnv to the name of an environment variable instead.")
                .arg(sourceName));
    }
    return Outcome<DatabaseTarget>::success(target);
}

} // namespace kivo::storage
