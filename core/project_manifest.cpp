/*
 * Converts a project's manifest between memory, JSON and disk, and decides whether it is
 * acceptable. One set of rules, validate(), stands at both ends: save applies it before writing
 * and fromJson after filling the fields, so a manifest that breaks a rule is neither written nor
 * returned. Loading reads the file, checks the kind and the schema version before the other
 * fields, and hands back either the manifest or a message saying what is wrong.
 */
#include "core/project_manifest.h"

#include "core/build_info.h"
#include "core/json_file.h"
#include "core/object_kind.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QTime>

#include <cmath>
#include <limits>

namespace kivo {

namespace {

// These spellings are the file format, shared by toJson and fromJson. If one is changed, the field
// reads as missing in project files written before.
const QString kKindKey = QStringLiteral("kind");
const QString kSchemaVersionKey = QStringLiteral("schemaVersion");
const QString kNameKey = QStringLiteral("name");
const QString kDescriptionKey = QStringLiteral("description");
const QString kCurrencyKey = QStringLiteral("currency");
const QString kValuationDateKey = QStringLiteral("valuationDate");
const QString kCreatedUtcKey = QStringLiteral("createdUtc");
const QString kCreatedByKey = QStringLiteral("createdBy");
const QString kCreatedWithVersionKey = QStringLiteral("createdWithVersion");

// A JSON number that is not a whole value within int range reads as -1.
int toWholeInt(double number) {
    // The range test must come before the cast, since converting a double outside int range is
    // undefined. Both 1.5 and 3000000000 give -1.
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(number);
}

// Only the strict yyyy-MM-dd form is a date here; Qt's ISO parser alone would also take
// other separators and trailing text.
QDate parseIsoDate(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    // Digits of the right form may still name no real day: 2023-02-30 passes the pattern but gives
    // an invalid QDate, which validate() then reports.
    return QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
}

// USER is the usual variable on Unix-like systems, USERNAME on Windows. The result is empty when
// neither is set.
QString currentUser() {
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("USERNAME") : user;
}

} // namespace

// Checks the form only, not whether the currency exists: "XQZ" passes, "usd" does not.
bool isValidCurrencyCode(const QString& code) {
    if (code.size() != 3)
        return false;
    for (const QChar c : code) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            return false;
    }
    return true;
}

// Collects the messages instead of stopping at the first, so a caller can show them together; an
// empty list means valid. The three created... fields are not checked.
QStringList ProjectManifest::validate() const {
    QStringList messages;
    // The name's length is measured after trimming, the description's as it stands. The stored
    // name itself is not trimmed.
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty())
        messages << QStringLiteral("Project name is required.");
    else if (trimmedName.size() > kMaxNameLength)
        messages
            << QStringLiteral("Project name must be at most %1 characters.").arg(kMaxNameLength);
    if (description.size() > kMaxDescriptionLength)
        messages << QStringLiteral("Description must be at most %1 characters.")
                        .arg(kMaxDescriptionLength);
    if (!isValidCurrencyCode(currency))
        messages << QStringLiteral("Currency must be a three-letter ISO 4217 code such as USD.");
    if (!valuationDate.isValid())
        messages << QStringLiteral("Valuation date is required.");
    if (schemaVersion != kSchemaVersion)
        messages << QStringLiteral("Unsupported schema version %1.").arg(schemaVersion);
    return messages;
}

QJsonObject ProjectManifest::toJson() const {
    QJsonObject object;
    object.insert(kCreatedByKey, createdBy);
    // An invalid time is written as an empty string, which fromJson reads back as an invalid time.
    // The valuation date below is treated the same way.
    object.insert(kCreatedUtcKey,
                  createdUtc.isValid() ? createdUtc.toUTC().toString(Qt::ISODate) : QString());
    object.insert(kCreatedWithVersionKey, createdWithVersion);
    object.insert(kCurrencyKey, currency);
    object.insert(kDescriptionKey, description);
    object.insert(kKindKey, objectKindId(ObjectKind::Project));
    object.insert(kNameKey, name);
    object.insert(kSchemaVersionKey, schemaVersion);
    object.insert(kValuationDateKey,
                  valuationDate.isValid() ? valuationDate.toString(Qt::ISODate) : QString());
    return object;
}

// Validating first means that a manifest breaking a rule leaves an existing file at `path`
// untouched. The result is an error text, and ProjectLayout::create takes an empty one as success.
QString ProjectManifest::save(const QString& path) const {
    const QStringList messages = validate();
    if (!messages.isEmpty())
        return failureText(messages.join(QLatin1Char(' ')));
    return io::writeJsonObject(path, toJson());
}

Outcome<ProjectManifest> ProjectManifest::fromJson(const QJsonObject& object) {
    using Result = Outcome<ProjectManifest>;
    if (object.value(kKindKey).toString() != objectKindId(ObjectKind::Project))
        return Result::failure(
            QStringLiteral("Not a Kivo project file (\"kind\" must be \"project\")."));

    const QJsonValue versionValue = object.value(kSchemaVersionKey);
    if (!versionValue.isDouble())
        return Result::failure(QStringLiteral("\"schemaVersion\" is missing or not a number."));
    const int version = toWholeInt(versionValue.toDouble());
    if (version > kSchemaVersion)
        return Result::failure(QStringLiteral("This project was saved by a newer Kivo (schema %1; "
                                              "this build supports up to %2). Upgrade Kivo to "
                                              "open it.")
                                   .arg(version)
                                   .arg(kSchemaVersion));
    // Past this test the version equals kSchemaVersion. No older format is converted, so raising
    // the constant makes existing files fail here unless a conversion is added.
    if (version < kSchemaVersion)
        return Result::failure(QStringLiteral("Invalid schemaVersion %1.").arg(version));

    ProjectManifest manifest;
    manifest.schemaVersion = kSchemaVersion;
    // A missing or wrongly typed field reads as empty text. validate() catches that for the name,
    // currency and valuation date; the description and the creator fields simply stay empty.
    manifest.name = object.value(kNameKey).toString();
    manifest.description = object.value(kDescriptionKey).toString();
    manifest.currency = object.value(kCurrencyKey).toString();
    manifest.createdBy = object.value(kCreatedByKey).toString();
    manifest.createdWithVersion = object.value(kCreatedWithVersionKey).toString();
    manifest.valuationDate = parseIsoDate(object.value(kValuationDateKey).toString());
    manifest.createdUtc =
        QDateTime::fromString(object.value(kCreatedUtcKey).toString(), Qt::ISODate).toUTC();

    const QStringList messages = manifest.validate();
    if (!messages.isEmpty())
        return Result::failure(messages.join(QLatin1Char(' ')));
    return Result::success(std::move(manifest));
}

Outcome<ProjectManifest> ProjectManifest::load(const QString& path) {
    const auto object = io::readJsonObject(path);
    if (!object)
        return fail(object);
    return fromJson(*object);
}

// The result is not validated here: an empty `name` is accepted and fails only when the manifest
// is validated or saved.
ProjectManifest ProjectManifest::createDefault(const QString& name) {
    const QDate today = QDate::currentDate();
    const QDateTime nowUtc = QDateTime::currentDateTimeUtc();
    const QTime time = nowUtc.time();

    ProjectManifest manifest;
    manifest.schemaVersion = kSchemaVersion;
    manifest.name = name;
    manifest.currency = QStringLiteral("USD");
    // The last day of the previous calendar year by the local clock: any day in 2025 gives
    // 2024-12-31.
    manifest.valuationDate = QDate(today.year() - 1, 12, 31);
    // Milliseconds are dropped because the ISO text written by toJson holds whole seconds;
    // otherwise the time would differ after saving and loading.
    manifest.createdUtc =
        QDateTime(nowUtc.date(), QTime(time.hour(), time.minute(), time.second()), Qt::UTC);
    manifest.createdBy = currentUser();
    manifest.createdWithVersion = build::version();
    return manifest;
}

} // namespace kivo
