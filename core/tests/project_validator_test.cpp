/*
 * Tests ProjectValidator at two levels: validateObjectFile on bytes held in memory, and validate
 * on the scan of a project written to a temporary folder. Expected problems are built with the
 * error and warning helpers and mostly compared as whole lists, so a missing, additional or
 * reordered problem fails the test. The later tests combine the scanner, manifest, templates,
 * import and object operations, because the validator starts from the index that a scan produces.
 */
#include "core/project_validator.h"

#include "core/mortality_import.h"
#include "core/object_operations.h"
#include "core/object_templates.h"
#include "core/project_manifest.h"
#include "core/project_scanner.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

using namespace kivo;
using kivo::test::writeRaw;

namespace kivo {
// Readable failures: one problem per line.
void PrintTo(const Problem& problem, std::ostream* out) {
    *out << displayName(problem.severity).toStdString() << " " << problem.path.toStdString() << ":"
         << problem.line << " " << problem.message.toStdString();
}
} // namespace kivo

namespace {

// Well above the number of files in these fixtures, so a scan here is not truncated unless a test
// sets the flag itself.
constexpr qint64 kScanLimit = 200000;
// The largest definition size that is still read, 16777216 bytes; one byte more is rejected.
constexpr qint64 kSixteenMiB = 16LL * 1024 * 1024;

// The third argument is raw JSON text placed right after the schema version, so it must bring its
// own leading comma, as in ", \"payload\": \"Zero.csv\"". An empty string gives a definition
// without a payload.
QByteArray table(const char* kind, const char* name, const char* payloadKey) {
    return QStringLiteral("{\"kind\": \"%1\", \"name\": \"%2\", \"schemaVersion\": 1%3}")
        .arg(QLatin1String(kind), QLatin1String(name), QLatin1String(payloadKey))
        .toUtf8();
}

Problem error(const QString& path, const QString& message, int line = 0) {
    return {Problem::Severity::Error, path, message, line};
}

Problem warning(const QString& path, const QString& message) {
    return {Problem::Severity::Warning, path, message, 0};
}

} // namespace

TEST(ProjectValidator, SeverityDisplayNames) {
    EXPECT_EQ(displayName(Problem::Severity::Error), "Error");
    EXPECT_EQ(displayName(Problem::Severity::Warning), "Warning");
    EXPECT_EQ(displayName(Problem::Severity::Info), "Info");
    // A value outside the enumeration falls back to "Info" instead of yielding an empty name.
    EXPECT_EQ(displayName(static_cast<Problem::Severity>(7)), "Info");
}

// Bytes that are not a JSON object give one error and end the check. Otherwise kind, schemaVersion
// and name are examined independently and reported in that order, which the last case shows with
// three problems from one file.
TEST(ProjectValidator, ValidateObjectFileChecksSyntaxKindVersionAndName) {
    struct Case {
        QByteArray bytes;
        ObjectKind kind;
        QString name;
        QList<Problem> expected;
    };
    // The path is only echoed in the problems. The expected kind and name are passed separately,
    // which is why a case can ask for MortalityTable or the name "base" under this same path.
    const QString p = QStringLiteral("model/products/Base.product.json");
    // Splices further members in before the closing brace, so the text passed must be empty or
    // start with a comma.
    const auto product = [](const char* rest) {
        return QByteArray("{\"kind\": \"product\", \"name\": \"Base\"") + rest + "}";
    };
    const Case cases[] = {
        {"{\n  \"kind\": \"product\",\n  oops\n}",
         ObjectKind::Product,
         "Base",
         {error(p, "JSON syntax error (column 4): unterminated object", 3)}},
        {"[1, 2]", ObjectKind::Product, "Base", {error(p, "Top level must be a JSON object.", 1)}},
        {"{\"kind\": \"table\", \"name\": \"Base\", \"schemaVersion\": 1}",
         ObjectKind::Product,
         "Base",
         {error(p, "File name says Product but \"kind\" is \"table\".")}},
        {"{\"kind\": \"widget\", \"name\": \"Base\", \"schemaVersion\": 1}",
         ObjectKind::Product,
         "Base",
         {error(p, "Unknown kind \"widget\".")}},
        {"{\"kind\": 3, \"name\": \"Base\", \"schemaVersion\": 1}",
         ObjectKind::Product,
         "Base",
         {error(p, "Missing \"kind\". Expected \"product\".")}},
        {"{\"kind\": \"table\", \"name\": \"Base\", \"schemaVersion\": 1}",
         ObjectKind::MortalityTable,
         "Base",
         {error(p, "File name says Mortality Table but \"kind\" is \"table\".")}},
        {"{\"kind\": \"unknown\", \"name\": \"Base\", \"schemaVersion\": 1}",
         ObjectKind::Product,
         "Base",
         {error(p, "File name says Product but \"kind\" is \"unknown\".")}},
        {product(", \"schemaVersion\": 2"),
         ObjectKind::Product,
         "Base",
         {error(p, "schemaVersion 2 is newer than this Kivo supports (1).")}},
        {product(", \"schemaVersion\": \"1\""),
         ObjectKind::Product,
         "Base",
         {error(p, "Missing or non-numeric \"schemaVersion\".")}},
        {product(""),
         ObjectKind::Product,
         "Base",
         {error(p, "Missing or non-numeric \"schemaVersion\".")}},
        {product(", \"schemaVersion\": 0"),
         ObjectKind::Product,
         "Base",
         {error(p, "Invalid schemaVersion 0.")}},
        {product(", \"schemaVersion\": 1.5"),
         ObjectKind::Product,
         "Base",
         {error(p, "Invalid schemaVersion 0.")}},
        {product(", \"schemaVersion\": 1"),
         ObjectKind::Product,
         "base",
         {warning(p, "\"name\" is \"Base\" but the file is named \"base\". References use the file "
                     "name.")}},
        {product(", \"schemaVersion\": 1"), ObjectKind::Product, "", {}},
        {"{\"kind\": \"product\", \"schemaVersion\": 1}",
         ObjectKind::Product,
         "Base",
         {warning(p, "Missing \"name\".")}},
        {"{\"kind\": \"project\", \"schemaVersion\": 1}",
         ObjectKind::Project,
         "Project Settings",
         {}},
        {"{\"schemaVersion\": 3}",
         ObjectKind::Scenario,
         "Base",
         {error(p, "Missing \"kind\". Expected \"scenario\"."),
          error(p, "schemaVersion 3 is newer than this Kivo supports (1)."),
          warning(p, "Missing \"name\".")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProjectValidator::validateObjectFile(p, c.bytes, c.kind, c.name), c.expected)
            << c.bytes.toStdString();
    }
}

// A payload that is a FIFO, or a link to a device, is named as such at once: reading its first
// line would wait for a writer, or never end.
TEST(ProjectValidator, APayloadThatIsASpecialFileIsAProblemAndIsNeverRead) {
    QTemporaryDir root;
    writeRaw(root.filePath("assumptions/mortality/Pipe.table.json"),
             table("mortalityTable", "Pipe", ", \"payload\": \"Pipe.csv\""));
    // No process opens the other end, so opening this pipe for reading in the ordinary way would
    // block.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath("assumptions/mortality/Pipe.csv")), 0600),
              0);
    writeRaw(root.filePath("assumptions/lapse/Zero.table.json"),
             table("table", "Zero", ", \"payload\": \"Zero.csv\""));
    // The scanner leaves links out of its index, so the expected "not a plain file" can only come
    // from looking at the disk beside the definition. The link leads to a device whose data has
    // neither a line break nor an end.
    ASSERT_TRUE(QFile::link("/dev/zero", root.filePath("assumptions/lapse/Zero.csv")));
    // Keeps the manifest from being reported as missing. Its content is too bare to rely on, so
    // the checks below look for two particular problems and do not compare the whole list.
    writeRaw(root.filePath("kivo.project.json"), "{}");

    QElapsedTimer timer;
    timer.start();
    const QList<Problem> problems =
        ProjectValidator::validate(ProjectScanner::scan(root.path(), kScanLimit));
    // The bound is in milliseconds and deliberately wide: it has to tell an immediate refusal from
    // a long read, not measure speed on a slow machine.
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_TRUE(problems.contains(
        error("assumptions/lapse/Zero.table.json", "Payload \"Zero.csv\" is not a plain file.")));
    EXPECT_TRUE(problems.contains(error("assumptions/mortality/Pipe.table.json",
                                        "Payload \"Pipe.csv\" is not a plain file.")));
}

// Each definition below carries its own defect, and some files are there to show that nothing is
// reported for them. The expected list follows the case-insensitive path order of the index,
// except that the missing manifest has no index entry and comes last.
TEST(ProjectValidator, ListsEveryProblemOfABrokenProjectInIndexOrder) {
    QTemporaryDir root;
    const auto put = [&root](const char* relative, const QByteArray& bytes) {
        writeRaw(root.filePath(QLatin1String(relative)), bytes);
    };
    put("assumptions/lapse/Lapse.table.json",
        table("table", "Lapse", ", \"payload\": \"Lapse.csv\""));
    // Column names are compared without regard to case, so "Age" and the second "age" both repeat
    // the first column, and a name of one space counts as no name. That makes three problems from
    // one header, in column order.
    put("assumptions/lapse/Lapse.csv", "age,Age, ,age\n30,0.1,0,0\n");
    put("assumptions/lapse/quoted.table.json",
        table("table", "quoted", ", \"payload\": \"q.csv\""));
    // The quote opened in the header is closed on the second line. Since only the first line is
    // taken as the header, the field counts as never closed.
    put("assumptions/lapse/q.csv", "\"age,q\nrest of the file\"\n");
    put("assumptions/lapse/Rates.table.json",
        table("table", "Rates", ", \"payload\": \"rates.parquet\""));
    // A payload that is not csv gets no header check: four bytes of content are enough to pass,
    // and no problem is expected for it.
    put("assumptions/lapse/rates.parquet", "PAR1");
    // The file lies in the mortality folder, so it is expected to be a mortality table and the
    // kind "table" is an error. Its payload does not exist either, but that is not reported in
    // addition.
    put("assumptions/mortality/Basic.table.json",
        table("table", "Basic", ", \"payload\": \"nope.csv\""));
    put("assumptions/mortality/Missing.table.json",
        table("mortalityTable", "Missing", ", \"payload\": \"Missing.csv\""));
    put("assumptions/mortality/NoPayload.table.json", table("mortalityTable", "NoPayload", ""));
    // The name mismatch is merely a warning, yet the absent nope.csv still goes unmentioned: the
    // payload is looked at only once the definition itself has raised no problem.
    put("assumptions/mortality/Named.table.json",
        table("mortalityTable", "Other", ", \"payload\": \"nope.csv\""));
    // Name and file differ in case alone, which is enough for the warning. It follows the version
    // error, as neither check stops the other.
    put("model/products/Base.product.json",
        "{\"kind\": \"product\", \"name\": \"base\", \"schemaVersion\": 2}");
    put("model/products/Broken.product.json", "{\n  \"kind\": \"product\",\n  oops\n}\n");
    put("model/products/List.product.json", "[]");
    put("scenarios/Odd.scenario.json", "{\"kind\": \"widget\", \"schemaVersion\": \"1\"}");
    // Model point data and documents are in the index but their content is not validated, so this
    // unclosed quote must not appear in the expected list.
    put("data/modelpoints/inforce.csv", "\"not, checked\n");
    put("docs/Notes.md", "# Notes\n");

    const QList<Problem> expected{
        error("assumptions/lapse/Lapse.csv", "Column name \"Age\" is duplicated.", 1),
        error("assumptions/lapse/Lapse.csv", "Column 3 has no name.", 1),
        error("assumptions/lapse/Lapse.csv", "Column name \"age\" is duplicated.", 1),
        error("assumptions/lapse/q.csv", "Line 1: quoted field is never closed."),
        error("assumptions/mortality/Basic.table.json",
              "File name says Mortality Table but \"kind\" is \"table\"."),
        error("assumptions/mortality/Missing.table.json",
              "Payload \"Missing.csv\" does not exist."),
        warning("assumptions/mortality/Named.table.json",
                "\"name\" is \"Other\" but the file is named \"Named\". References use the file "
                "name."),
        error("assumptions/mortality/NoPayload.table.json", "Table has no \"payload\" file."),
        error("model/products/Base.product.json",
              "schemaVersion 2 is newer than this Kivo supports (1)."),
        warning("model/products/Base.product.json",
                "\"name\" is \"base\" but the file is named \"Base\". References use the file "
                "name."),
        error("model/products/Broken.product.json",
              "JSON syntax error (column 4): unterminated object", 3),
        error("model/products/List.product.json", "Top level must be a JSON object.", 1),
        error("scenarios/Odd.scenario.json", "Unknown kind \"widget\"."),
        error("scenarios/Odd.scenario.json", "Missing or non-numeric \"schemaVersion\"."),
        warning("scenarios/Odd.scenario.json", "Missing \"name\"."),
        error("kivo.project.json", "Project manifest is missing."),
    };
    const QList<Problem> problems =
        ProjectValidator::validate(ProjectScanner::scan(root.path(), kScanLimit));
    EXPECT_EQ(problems, expected);
}

// The file parses as JSON, but ProjectManifest refuses it. The validator must pass on that same
// message and must not add the "missing" error, since the file is there.
TEST(ProjectValidator, AnInvalidManifestIsReportedButNotAlsoMissing) {
    QTemporaryDir root;
    writeRaw(root.filePath("kivo.project.json"), "{\"schemaVersion\": 1}\n");
    const auto load = ProjectManifest::load(root.filePath("kivo.project.json"));
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(ProjectValidator::validate(ProjectScanner::scan(root.path(), kScanLimit)),
              QList<Problem>{error("kivo.project.json", load.error)});

    // save returns an empty string on success. Overwriting the manifest in the same folder has to
    // clear the problem, so the earlier error came from the file alone.
    ASSERT_EQ(ProjectManifest::createDefault("Demo").save(root.filePath("kivo.project.json")), "");
    EXPECT_TRUE(
        ProjectValidator::validate(ProjectScanner::scan(root.path(), kScanLimit)).isEmpty());
}

// A manifest that does not parse is reported as a definition is: at its line, under its
// relative path, with a message that does not repeat where the file lies.
TEST(ProjectValidator, ABrokenManifestIsReportedAtItsLine) {
    const struct {
        QByteArray bytes;
        Problem expected;
    } cases[] = {
        {"{\n  \"name\": \"Demo\",\n  \"currency\": \"USD\"\n  \"schemaVersion\": 1\n}\n",
         error("kivo.project.json", "JSON syntax error (column 4): unterminated object", 4)},
        {"{\n  \"name\": \"Demo\",\n",
         error("kivo.project.json", "JSON syntax error (column 1): unterminated object", 3)},
        {"[1, 2]\n", error("kivo.project.json", "Top level must be a JSON object.", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        // A new folder per case, so no manifest from an earlier round can influence the result.
        QTemporaryDir root;
        writeRaw(root.filePath("kivo.project.json"), c.bytes);
        EXPECT_EQ(ProjectValidator::validate(ProjectScanner::scan(root.path(), kScanLimit)),
                  QList<Problem>{c.expected});
    }
}

TEST(ProjectValidator, ATruncatedScanWarnsFirstAndSizesComeFromTheIndex) {
    QTemporaryDir root;
    // Exactly 16 MiB is read and checked; the indexed size decides, not the file on disk.
    QByteArray big = "{\"kind\": \"scenario\", \"name\": \"Big\", \"schemaVersion\": 1}";
    // Spaces after the closing brace are valid JSON, so the padding brings the file to exactly the
    // limit without changing its meaning. No problem is expected for it.
    big.append(QByteArray(kSixteenMiB - big.size(), ' '));
    writeRaw(root.filePath("scenarios/Big.scenario.json"), big);
    // This text is not JSON. If the validator opened the file despite the indexed size, a syntax
    // error would appear in place of the size error.
    writeRaw(root.filePath("scenarios/Huge.scenario.json"), "not even read");

    ScanResult scan = ProjectScanner::scan(root.path(), kScanLimit);
    // Edits the finished scan by hand, one byte over the limit for Huge, which spares the test
    // from writing a second large file and lets it claim truncation without exceeding the scan
    // limit.
    for (IndexedObject& entry : scan.objects) {
        if (entry.relativePath == QStringLiteral("scenarios/Huge.scenario.json"))
            entry.size = kSixteenMiB + 1;
    }
    scan.truncated = true;
    // The truncation warning concerns the project as a whole, so its path is empty and it precedes
    // the problems of single files.
    const QList<Problem> expected{
        warning("", "Project has more files than the explorer indexes; some objects are not shown "
                    "or validated."),
        error("scenarios/Huge.scenario.json",
              "Definition file is larger than 16 MB; bulk data belongs in a payload file."),
        error("kivo.project.json", "Project manifest is missing."),
    };
    EXPECT_EQ(ProjectValidator::validate(scan), expected);
    // An empty scan result yields an empty list, without even the error for a missing manifest.
    EXPECT_TRUE(ProjectValidator::validate(ScanResult{}).isEmpty());
}

// Runs the code that creates, imports, duplicates and renames objects and then expects no problem
// at all, not even a warning. A change to the validator's rules or to a template that puts the two
// out of step fails here.
TEST(ProjectValidator, ObjectsMadeByTheStudioValidateClean) {
    QTemporaryDir root;
    ASSERT_EQ(ProjectManifest::createDefault("Demo").save(root.filePath("kivo.project.json")), "");
    for (const ObjectKind kind : ObjectTypeRegistry::creatableKinds()) {
        auto created = ObjectTemplates::create(root.path(), kind, "Base", {});
        ASSERT_TRUE(created.ok()) << created.error.toStdString();
    }
    // Filled in by hand in place of parsing a file: an identity, a name, a sex and two ultimate
    // rates are enough for the import to succeed.
    XtbmlTable imported;
    imported.tableIdentity = 1;
    imported.name = QStringLiteral("Imported Female");
    imported.sex = QStringLiteral("F");
    imported.ultimateRates = {{40, 0.001}, {41, 0.002}};
    ASSERT_TRUE(importMortalityTables(root.path(), "Imported", {imported}).ok());

    // The mortality table that the loop above created under the name "Base".
    const QString basic = root.filePath("assumptions/mortality/Base.table.json");
    // Must run before the rename, after which this path no longer leads to a file. Both operations
    // have to keep "name" in step with the file name and the payload reachable, or the validation
    // below would report a mismatch or a missing payload.
    ASSERT_TRUE(ObjectOperations::duplicate(root.path(), basic, "Copy").ok());
    ASSERT_TRUE(ObjectOperations::rename(root.path(), basic, "Renamed").ok());

    // The expected size adds up as 1 + 11 + 2 + 2 + 2 + 13 = 31, folders being entries too. A new
    // creatable kind or a template with a further payload changes this number.
    const ScanResult scan = ProjectScanner::scan(root.path(), kScanLimit);
    // The manifest, 11 objects, 2 template payloads, the copied and the imported pairs, in 13
    // folders: everything the validator looks at is in the index.
    EXPECT_EQ(scan.objects.size(), 31);
    EXPECT_EQ(ProjectValidator::validate(scan), QList<Problem>{});
}
