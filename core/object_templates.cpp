/*
 * Sets the naming rules for project objects and creates new ones from built-in starting content.
 * create settles name, kind and folder before it makes anything, then writes a Markdown file for a
 * document or a JSON definition for the other creatable kinds. The two table kinds also get a CSV
 * that holds only a header line. The definition comes from skeleton, which adds the common keys to
 * those from kindKeys. Renaming and duplicating definitions use validateObjectName too, so a
 * change to its rules reaches them as well.
 */
#include "core/object_templates.h"

#include "core/file_io.h"
#include "core/json_file.h"
#include "core/object_type_registry.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace kivo {

namespace {

// Counted in UTF-16 units, which equals characters for a name that passes, since such a name is
// ASCII.
constexpr qsizetype kMaxNameLength = 64;

// Compares ranges because QChar::isLetter would also accept letters such as 'é'.
bool isAsciiLetter(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isNameCharacter(QChar c) {
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
}

QJsonObject tableIndex(const char* name) {
    return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                       {QStringLiteral("type"), QStringLiteral("integer")}};
}

// A run configuration created on any day of 2030 gets the start date "2030-12-31".
QString lastDayOfThisYear() {
    return QDate(QDate::currentDate().year(), 12, 31).toString(Qt::ISODate);
}

// The keys a kind adds to the four common ones.
QJsonObject kindKeys(ObjectKind kind, const QString& name) {
    switch (kind) {
    case ObjectKind::Source:
        return {{"connector", "csv"},
                {"location", ""},
                {"options", QJsonObject{{"delimiter", ","}, {"header", true}}},
                {"schema", QJsonArray()}};
    case ObjectKind::Pipeline:
        return {{"controls", QJsonObject{{"inputSummary", true},
                                         {"outputSummary", true},
                                         {"reconcile", QJsonArray{"policyCount"}},
                                         {"rejectedRecords", true}}},
                {"output", QJsonObject{{"modelPointFile", ""}}},
                {"source", ""},
                {"steps", QJsonArray()}};
    // The payload is named after the object, and renaming relies on that match to take the file
    // along.
    case ObjectKind::Table:
        return {{"indices", QJsonArray{tableIndex("key")}},
                {"payload", name + QStringLiteral(".csv")},
                {"valueColumns", QJsonArray{"value"}}};
    // A new table starts with rates per thousand, whereas mortality_import.cpp marks an imported
    // one as decimal. Code that uses q has to look at rateUnit and cannot assume either.
    case ObjectKind::MortalityTable:
        return {{"ageBasis", "ALB"},
                {"indices", QJsonArray{tableIndex("issueAge"), tableIndex("duration")}},
                {"payload", name + QStringLiteral(".csv")},
                {"rateUnit", "perThousand"},
                {"riskClass", ""},
                {"selectPeriodYears", 25},
                {"sex", ""},
                {"smoker", ""},
                {"sourceReference", ""},
                {"structure", "selectUltimate"},
                {"valueColumns", QJsonArray{"q"}}};
    case ObjectKind::Product:
        return {{"features", QJsonArray()},
                {"library", ""},
                {"modelPoints", ""},
                {"parameters", QJsonObject()}};
    case ObjectKind::Rollup:
        return {{"level", 1}, {"members", QJsonArray()}};
    case ObjectKind::OutputSet:
        return {{"variables", QJsonArray()}};
    case ObjectKind::Scenario:
        return {{"economic", QJsonObject{{"annualRate", 0.0}, {"model", "deterministic"}}},
                {"mortality", QJsonObject{{"baseTable", ""}, {"transforms", QJsonArray()}}}};
    case ObjectKind::RunPlan:
        return {{"products", QJsonArray()},
                {"rollups", QJsonArray()},
                {"runNumbers", QJsonArray{1}},
                {"scenarios", QJsonArray()}};
    case ObjectKind::RunConfig:
        return {{"dynamic", false},
                {"outputSet", ""},
                {"projectionYears", 100},
                {"results", QJsonObject{{"destination", "parquet"}}},
                {"runtime", QJsonObject{{"maxErrors", 100},
                                        {"method", "local"},
                                        {"modelPointBatchSize", 10000},
                                        {"splitOuterBy", "products"}}},
                {"startDate", lastDayOfThisYear()},
                {"stochastic", false}};
    // Kinds without keys of their own, such as Variable, get just the common ones from skeleton.
    default:
        return {};
    }
}

// The header line a new table's payload starts with.
QByteArray payloadHeader(ObjectKind kind) {
    // The columns are the indices followed by the valueColumns of kindKeys: issueAge and duration
    // with q, or key with value. A change on one side needs the same change on the other.
    return kind == ObjectKind::MortalityTable ? "issueAge,duration,q\n" : "key,value\n";
}

QString alreadyExists(const QString& path) {
    return QStringLiteral("%1 already exists.").arg(QDir::toNativeSeparators(path));
}

} // namespace

// Returns the first broken rule, or an empty text when the name passes. The empty test must come
// first, because front() may not be called on an empty string. "2lapse" fails at its first
// character and "lapse rate" at the space, while "lapse_rate-2" passes.
QString ObjectTemplates::validateObjectName(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("Name is required.");
    if (name.size() > kMaxNameLength)
        return QStringLiteral("Name must be at most %1 characters.").arg(kMaxNameLength);
    if (!isAsciiLetter(name.front()))
        return QStringLiteral("Name must start with a letter (A\u2013Z).");
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (isNameCharacter(name.at(i)))
            continue;
        // Show a character outside the basic plane whole, not half of its surrogate pair.
        const bool pair =
            name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        return QStringLiteral("Name may contain only letters, digits, '_' and '-' (found '%1').")
            .arg(name.mid(i, pair ? 2 : 1));
    }
    return {};
}

QJsonObject ObjectTemplates::skeleton(ObjectKind kind, const QString& name) {
    QJsonObject object = kindKeys(kind, name);
    // insert replaces a key that is already there, so a common key would win over one of the same
    // name from kindKeys.
    object.insert(QStringLiteral("description"), QString(""));
    object.insert(QStringLiteral("kind"), objectKindId(kind));
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("schemaVersion"), 1);
    return object;
}

namespace {

// A table's kind follows its folder: tables under assumptions/mortality are mortality tables and
// all others assumption tables. A table made in the other kind's folder would be read as the
// other kind and fail validation at once.
QString tableFolderProblem(const QString& root, ObjectKind kind, const QString& name,
                           const QString& folder) {
    if (kind != ObjectKind::Table && kind != ObjectKind::MortalityTable)
        return {};
    // Only the path text matters here: classify is asked about a file that need not exist yet,
    // which lets create refuse the folder before mkpath makes it.
    const QString relative = QDir(root).relativeFilePath(
        folder + QLatin1Char('/') + name + ObjectTypeRegistry::fileSuffix(kind));
    if (ObjectTypeRegistry::classify(relative, false).kind == kind)
        return {};
    const QString mortalityFolder = ObjectTypeRegistry::defaultFolder(ObjectKind::MortalityTable);
    if (kind == ObjectKind::MortalityTable)
        return QStringLiteral("Mortality tables belong in the folder %1.").arg(mortalityFolder);
    return QStringLiteral("Assumption tables belong in a folder other than %1, such as %2.")
        .arg(mortalityFolder, ObjectTypeRegistry::defaultFolder(ObjectKind::Table));
}

} // namespace

Outcome<QString> ObjectTemplates::create(const QString& projectRoot, ObjectKind kind,
                                         const QString& name, const QString& folder) {
    if (const QString rule = validateObjectName(name); !rule.isEmpty())
        return Outcome<QString>::failure(rule);
    if (!ObjectTypeRegistry::creatableKinds().contains(kind))
        return Outcome<QString>::failure(
            QStringLiteral("%1 objects cannot be created from a template.").arg(displayName(kind)));

    // An empty folder argument selects the kind's default folder below the project root; otherwise
    // the given path is used as it stands.
    const QString target = folder.isEmpty()
                               ? QDir(projectRoot).filePath(ObjectTypeRegistry::defaultFolder(kind))
                               : folder;
    if (const QString problem = tableFolderProblem(projectRoot, kind, name, target);
        !problem.isEmpty())
        return Outcome<QString>::failure(problem);
    // First step that changes the disk. mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(target))
        return Outcome<QString>::failure(
            QStringLiteral("Cannot create folder %1.").arg(QDir::toNativeSeparators(target)));
    const QString base = target + QLatin1Char('/') + name;

    // A document has no JSON definition, so it is finished in this branch. The name "Notes" gives
    // the heading "# Notes" and a blank line.
    if (kind == ObjectKind::Document) {
        const QString path = base + QStringLiteral(".md");
        if (QFileInfo::exists(path))
            return Outcome<QString>::failure(alreadyExists(path));
        if (const QString failure = io::writeFileAtomic(path, ("# " + name + "\n\n").toUtf8());
            !failure.isEmpty())
            return Outcome<QString>::failure(failure);
        return Outcome<QString>::success(path);
    }

    const QString definitionPath = base + ObjectTypeRegistry::fileSuffix(kind);
    // Has to run before the CSV is written, or a taken definition name would leave a stray payload
    // behind.
    if (QFileInfo::exists(definitionPath))
        return Outcome<QString>::failure(alreadyExists(definitionPath));
    const QJsonObject definition = skeleton(kind, name);

    // Stays empty for kinds without a payload, and the cleanup after a failed write reads it that
    // way.
    QString payloadPath;
    if (kind == ObjectKind::Table || kind == ObjectKind::MortalityTable) {
        payloadPath = base + QStringLiteral(".csv");
        // A CSV that is already there ends the call, so the cleanup further down removes the one
        // written here and not an earlier file.
        if (QFileInfo::exists(payloadPath))
            return Outcome<QString>::failure(alreadyExists(payloadPath));
        if (const QString failure = io::writeFileAtomic(payloadPath, payloadHeader(kind));
            !failure.isEmpty())
            return Outcome<QString>::failure(failure);
    }
    // Written after the CSV, so a table definition has its payload beside it from the start.
    if (const QString failure = io::writeJsonObject(definitionPath, definition);
        !failure.isEmpty()) {
        if (!payloadPath.isEmpty())
            QFile::remove(payloadPath);
        return Outcome<QString>::failure(failure);
    }
    return Outcome<QString>::success(definitionPath);
}

} // namespace kivo
