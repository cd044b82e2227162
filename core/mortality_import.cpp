/*
 * Turns one or more parsed XTbML tables into a single mortality table of a project.
 * importMortalityTables checks the name, the list and the fit between the tables before it writes,
 * then stores the CSV from payloadBytes and the JSON from definition. combinationCheck and both
 * builders call tables.first(), so the test for an empty list has to stay ahead of them. Failures
 * travel as message texts, where an empty string means that the step succeeded.
 */
#include "core/mortality_import.h"

#include "core/file_io.h"
#include "core/json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace kivo {

namespace {

// Below the 80 characters nameCheck accepts, so a suggestion cut to this length is not refused for
// being too long.
constexpr qsizetype kSuggestionLength = 60;
const char* const kMortalityFolder = "assumptions/mortality";
const char* const kSourceProvider = "Society of Actuaries table library (mort.soa.org)";

// The name becomes part of both file paths, and the allowed characters include neither '/' nor
// '\', so it cannot lead into another folder. An empty name fails because the pattern asks for at
// least one character.
QString nameCheck(const QString& name) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]{1,80}$"));
    if (!allowed.match(name).hasMatch())
        return QStringLiteral("Table name \"%1\" may only use letters, digits, '_', '.' and '-'.")
            .arg(name);
    // The project scanner skips hidden files: a table named ".x" would be written and never seen.
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("Table name \"%1\" may not start with '.'.").arg(name);
    return {};
}

// Tables combined into one payload must differ in sex or smoker status and agree in the rest.
QString combinationCheck(const QList<XtbmlTable>& tables) {
    const XtbmlTable& first = tables.first();
    QSet<QString> statuses;
    for (const XtbmlTable& table : tables) {
        if (table.ageBasis != first.ageBasis || table.riskClass != first.riskClass)
            return QStringLiteral("Tables combined into one must share age basis and risk class "
                                  "(%1 is %2 %3; %4 is %5 %6).")
                .arg(first.name, first.ageBasis, first.riskClass, table.name, table.ageBasis,
                     table.riskClass);
        // This pair leads each row of a combined payload, so two tables with the same pair would
        // give rows that cannot be told apart. The '|' keeps the two parts separate within one set
        // entry.
        const QString status = table.sex + QLatin1Char('|') + table.smoker;
        if (statuses.contains(status))
            return QStringLiteral("Two tables have the same sex and smoker status (%1). Import "
                                  "them separately.")
                .arg(table.name);
        statuses.insert(status);
    }
    return {};
}

QByteArray payloadBytes(const QList<XtbmlTable>& tables) {
    const XtbmlTable& first = tables.first();
    // A lone table with neither sex nor smoker status gets three columns; a lone table with
    // either, or a combination of two or more, gets five. One flag governs header and rows, so
    // their column counts stay equal.
    const bool keyed = tables.size() >= 2 || !first.sex.isEmpty() || !first.smoker.isEmpty();
    QByteArray bytes = keyed ? "sex,smoker,issueAge,duration,q\n" : "issueAge,duration,q\n";
    const QLocale c = QLocale::c();
    for (const XtbmlTable& table : tables) {
        const QByteArray key =
            (table.sex + QLatin1Char(',') + table.smoker + QLatin1Char(',')).toUtf8();
        for (const int issueAge : table.issueAges()) {
            const std::vector<double> rates = table.diagonal(issueAge);
            // Position k holds the rate for duration k + 1. Without the key, issue age 40 with
            // rates 0.001 and 0.0015 gives the rows 40,1,0.001 and 40,2,0.0015.
            for (std::size_t k = 0; k < rates.size(); ++k) {
                if (keyed)
                    bytes += key;
                // The C locale writes a decimal point whatever the user's settings, which matters
                // because a comma separates the columns. The shortest form still reads back as the
                // same double.
                bytes += QByteArray::number(issueAge) + ',' +
                         QByteArray::number(qulonglong(k + 1)) + ',' +
                         c.toString(rates[k], 'g', QLocale::FloatingPointShortest).toLatin1() +
                         '\n';
            }
        }
    }
    return bytes;
}

QJsonObject sourceEntry(const XtbmlTable& table) {
    return QJsonObject{
        {QStringLiteral("name"), table.name},
        {QStringLiteral("provider"), QLatin1String(kSourceProvider)},
        {QStringLiteral("reference"), table.reference},
        {QStringLiteral("sex"), table.sex},
        {QStringLiteral("sha256"), QString::fromLatin1(table.sha256)},
        {QStringLiteral("smoker"), table.smoker},
        {QStringLiteral("tableIdentity"), table.tableIdentity},
    };
}

// Values that describe the whole come from the first table. Age basis and risk class are equal in
// all tables once combinationCheck has passed; sex and smoker status differ, so a combination
// leaves them empty here and carries them in the payload rows and in sources.
QJsonObject definition(const QString& tableName, const QList<XtbmlTable>& tables) {
    const XtbmlTable& first = tables.first();
    const bool single = tables.size() == 1;

    QStringList names;
    QJsonArray sources;
    for (const XtbmlTable& table : tables) {
        names.append(table.name);
        sources.append(sourceEntry(table));
    }
    // The array lists each omitted age, while the note gives only the two ends: 0, 1 and 2 read as
    // "0–2". The wording therefore relies on an ascending list without gaps.
    QJsonArray omitted;
    for (const int age : first.omittedIssueAges)
        omitted.append(age);
    const QString notes =
        first.omittedIssueAges.isEmpty()
            ? QString()
            : QStringLiteral("Issue ages %1\u2013%2 have no select rates from duration 1 in the "
                             "source and are not included.")
                  .arg(first.omittedIssueAges.first())
                  .arg(first.omittedIssueAges.last());
    const QJsonArray indices{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("issueAge")},
                    {QStringLiteral("type"), QStringLiteral("integer")}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("duration")},
                    {QStringLiteral("type"), QStringLiteral("integer")}},
    };

    return QJsonObject{
        {QStringLiteral("ageBasis"), first.ageBasis},
        {QStringLiteral("description"), names.join(QStringLiteral("; "))},
        {QStringLiteral("indices"), indices},
        {QStringLiteral("kind"), QStringLiteral("mortalityTable")},
        {QStringLiteral("name"), tableName},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("omittedIssueAges"), omitted},
        {QStringLiteral("payload"), tableName + QStringLiteral(".csv")},
        {QStringLiteral("rateUnit"), QStringLiteral("decimal")},
        {QStringLiteral("riskClass"), first.riskClass},
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("selectPeriodYears"), qint64(first.selectPeriod())},
        {QStringLiteral("sex"), single ? first.sex : QString()},
        {QStringLiteral("smoker"), single ? first.smoker : QString()},
        {QStringLiteral("sourceReference"),
         single ? QStringLiteral("SOA table %1").arg(first.tableIdentity)
                : QStringLiteral("SOA tables")},
        {QStringLiteral("sources"), sources},
        {QStringLiteral("structure"),
         first.selectRates.empty() ? QStringLiteral("ultimate") : QStringLiteral("selectUltimate")},
        {QStringLiteral("valueColumns"), QJsonArray{QStringLiteral("q")}},
    };
}

} // namespace

QString suggestedTableName(const QList<XtbmlTable>& tables) {
    if (tables.isEmpty())
        return QStringLiteral("imported_table");
    // A lone "2001 Commissioners Standard Ordinary Male" passes through "2001 cso male" and
    // "2001_cso_male" and ends as "cso2001_male".
    QString s = tables.first().name.toLower();
    // Combined tables differ in sex and smoker status, so those words do not name the whole.
    if (tables.size() >= 2) {
        // Word boundaries keep "male" from matching inside "female". "non-smoker" has to come
        // before "smoker", which would otherwise match after the hyphen and leave "non-" behind.
        for (const char* word : {"female", "male", "nonsmoker", "non-smoker", "smoker"})
            s.remove(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(word))));
    }
    // These phrases contain spaces, so they must be shortened before runs of other characters are
    // turned into underscores.
    s.replace(QStringLiteral("commissioners standard ordinary"), QStringLiteral("cso"));
    s.replace(QStringLiteral("select and ultimate"), QStringLiteral("su"));
    s.replace(QStringLiteral("preferred structure"), QStringLiteral("ps"));
    s.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("_"));
    s.remove(QRegularExpression(QStringLiteral("^_+|_+$")));
    // Moves a leading year behind "cso" and drops "loaded": "2017_loaded_cso_su" becomes
    // "cso2017_su".
    s.replace(QRegularExpression(QStringLiteral("^(\\d{4})_(loaded_)?cso")),
              QStringLiteral("cso\\1"));
    return s.left(kSuggestionLength);
}

Outcome<QString> importMortalityTables(const QString& projectRoot, const QString& tableName,
                                       const QList<XtbmlTable>& tables) {
    if (const QString failure = nameCheck(tableName); !failure.isEmpty())
        return Outcome<QString>::failure(failure);
    if (tables.isEmpty())
        return Outcome<QString>::failure(QStringLiteral("No tables to import."));
    if (const QString failure = combinationCheck(tables); !failure.isEmpty())
        return Outcome<QString>::failure(failure);

    const QString folder = QDir(projectRoot).filePath(QLatin1String(kMortalityFolder));
    const QString payloadPath = folder + QLatin1Char('/') + tableName + QStringLiteral(".csv");
    // A CSV of that name may be any other data of the project; never replace it unasked.
    if (QFileInfo::exists(payloadPath))
        return Outcome<QString>::failure(
            QStringLiteral("%1 already exists. Choose another table name.")
                .arg(QDir::toNativeSeparators(payloadPath)));

    if (const QString failure = io::writeFileAtomic(payloadPath, payloadBytes(tables));
        !failure.isEmpty())
        return Outcome<QString>::failure(failure);
    // The definition comes second, so it is not written before the CSV it names exists.
    const QString definitionPath =
        folder + QLatin1Char('/') + tableName + QStringLiteral(".table.json");
    if (const QString failure = io::writeJsonObject(definitionPath, definition(tableName, tables));
        !failure.isEmpty()) {
        // The payload did not exist before this import; leaving it would block a retry.
        QFile::remove(payloadPath);
        return Outcome<QString>::failure(failure);
    }
    return Outcome<QString>::success(definitionPath);
}

} // namespace kivo
