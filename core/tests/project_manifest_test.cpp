/*
 * Fixes what a project manifest accepts, how it refuses and what it writes. Most tests start from
 * validObject(), change a key or two and read the result with fromJson(), either comparing the
 * exact message or writing the manifest back with toJson(). Others cover the defaults of a new
 * manifest, which depend on the clock and the environment, and saving to and loading from a real
 * file. The messages are compared word for word, so rewording one means changing it here too.
 */
#include "core/project_manifest.h"

#include "core/build_info.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kivo;

namespace {

// Holds exactly the keys that toJson() writes, because the round-trip tests compare against it
// directly. A new stored field therefore has to be added here as well.
QJsonObject validObject() {
    return QJsonObject{
        {"kind", "project"},
        {"schemaVersion", 1},
        {"name", "Adequacy 2025"},
        {"description", "Quarterly study"},
        {"currency", "EUR"},
        {"valuationDate", "2024-12-31"},
        {"createdUtc", "2025-01-02T03:04:05Z"},
        {"createdBy", "ana"},
        {"createdWithVersion", "0.1.0"},
    };
}

// The marker for success is a text no row expects as an error, so an accepted object cannot be
// mistaken for a refusal with an empty message.
QString failureOf(const QJsonObject& object) {
    const auto outcome = ProjectManifest::fromJson(object);
    return outcome.ok() ? QStringLiteral("<accepted>") : outcome.error;
}

const QString kNewer =
    QStringLiteral("This project was saved by a newer Kivo (schema %1; this build "
                   "supports up to 1). Upgrade Kivo to open it.");
const QString kNotProject =
    QStringLiteral("Not a Kivo project file (\"kind\" must be \"project\").");
const QString kNotNumber = QStringLiteral("\"schemaVersion\" is missing or not a number.");
const QString kCurrency =
    QStringLiteral("Currency must be a three-letter ISO 4217 code such as USD.");

} // namespace

TEST(ProjectManifest, ReadingRefusesWithExactMessagesInOrder) {
    // Checks run in steps: the kind, then whether the version is a number, then its range, and
    // only then the fields. The first three stop at the first problem. Versions 1.5 and 1e12 are
    // numbers but do not fit an int, so both are reported as -1. A value that is not a date in
    // year-month-day form counts as no date at all, which is why "31/12/2024" gets the message for
    // a missing one.
    const struct {
        const char* what;
        std::function<void(QJsonObject&)> change;
        QString expected;
    } cases[] = {
        {"kind missing", [](QJsonObject& o) { o.remove("kind"); }, kNotProject},
        {"kind in capitals", [](QJsonObject& o) { o["kind"] = "Project"; }, kNotProject},
        {"kind not a string", [](QJsonObject& o) { o["kind"] = 2; }, kNotProject},
        {"kind checked first",
         [](QJsonObject& o) {
             // Both the kind and the version are wrong here, and only the kind may be reported.
             o["kind"] = "table";
             o.remove("schemaVersion");
         },
         kNotProject},
        {"version missing", [](QJsonObject& o) { o.remove("schemaVersion"); }, kNotNumber},
        {"version as text", [](QJsonObject& o) { o["schemaVersion"] = "1"; }, kNotNumber},
        {"version 1.5", [](QJsonObject& o) { o["schemaVersion"] = 1.5; },
         "Invalid schemaVersion -1."},
        {"version 0", [](QJsonObject& o) { o["schemaVersion"] = 0; }, "Invalid schemaVersion 0."},
        {"version -3", [](QJsonObject& o) { o["schemaVersion"] = -3; },
         "Invalid schemaVersion -3."},
        {"version beyond int", [](QJsonObject& o) { o["schemaVersion"] = 1e12; },
         "Invalid schemaVersion -1."},
        {"version 3", [](QJsonObject& o) { o["schemaVersion"] = 3; }, kNewer.arg(3)},
        {"newer wins over broken fields",
         [](QJsonObject& o) {
             // A newer schema may have different fields, so the advice to upgrade must come before
             // any complaint about a name or currency.
             o["schemaVersion"] = 2;
             o.remove("name");
             o.remove("currency");
         },
         kNewer.arg(2)},
        {"currency missing", [](QJsonObject& o) { o.remove("currency"); }, kCurrency},
        {"currency lower case", [](QJsonObject& o) { o["currency"] = "usd"; }, kCurrency},
        {"currency four letters", [](QJsonObject& o) { o["currency"] = "EURO"; }, kCurrency},
        {"name blanks", [](QJsonObject& o) { o["name"] = "   "; }, "Project name is required."},
        {"name 129", [](QJsonObject& o) { o["name"] = QString(129, 'n'); },
         "Project name must be at most 128 characters."},
        {"description 4001", [](QJsonObject& o) { o["description"] = QString(4001, 'd'); },
         "Description must be at most 4000 characters."},
        {"date 30 February", [](QJsonObject& o) { o["valuationDate"] = "2024-02-30"; },
         "Valuation date is required."},
        {"date day first", [](QJsonObject& o) { o["valuationDate"] = "31/12/2024"; },
         "Valuation date is required."},
        {"date other separators", [](QJsonObject& o) { o["valuationDate"] = "2024/12/31"; },
         "Valuation date is required."},
        {"date with time", [](QJsonObject& o) { o["valuationDate"] = "2024-12-31T00:00:00"; },
         "Valuation date is required."},
        {"date missing", [](QJsonObject& o) { o.remove("valuationDate"); },
         "Valuation date is required."},
        {"several rules, rule order",
         [](QJsonObject& o) {
             // All four field rules are broken at once, and their messages are joined by blanks.
             // The expected order is name, description, currency, date, which differs from the
             // alphabetical order in which QJsonObject keeps its keys.
             o.remove("valuationDate");
             o["currency"] = "eu";
             o["description"] = QString(4001, 'd');
             o["name"] = "";
         },
         "Project name is required. Description must be at most 4000 characters. " + kCurrency +
             " Valuation date is required."},
    };
    for (const auto& testCase : cases) {
        // Each row starts from a fresh object, so changes do not pile up from one row to the next.
        QJsonObject object = validObject();
        testCase.change(object);
        EXPECT_EQ(failureOf(object), testCase.expected) << testCase.what;
    }
}

TEST(ProjectManifest, AcceptsBoundariesAndDropsExtraKeys) {
    // The length limit applies to the trimmed name: 2 + 128 + 1 gives 131 characters as typed, yet
    // 128 count and the name passes. Version 1.0 is a whole number and reads as 1. Unlike the
    // valuation date, the creation time may be missing.
    const struct {
        const char* what;
        std::function<void(QJsonObject&)> change;
    } cases[] = {
        {"version 1.0", [](QJsonObject& o) { o["schemaVersion"] = 1.0; }},
        {"name 128 after trimming",
         [](QJsonObject& o) { o["name"] = "  " + QString(128, 'n') + " "; }},
        {"description 4000", [](QJsonObject& o) { o["description"] = QString(4000, 'd'); }},
        {"created missing", [](QJsonObject& o) { o.remove("createdUtc"); }},
        {"extra keys",
         [](QJsonObject& o) {
             o["colour"] = "blue";
             o["tags"] = QJsonArray{1};
         }},
    };
    for (const auto& testCase : cases) {
        QJsonObject object = validObject();
        testCase.change(object);
        EXPECT_EQ(failureOf(object), "<accepted>") << testCase.what;
    }
}

TEST(ProjectManifest, RoundTripsThroughJsonWithAllNineKeys) {
    const auto read = ProjectManifest::fromJson(validObject());
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    const ProjectManifest& manifest = *read.value;
    EXPECT_EQ(manifest.createdUtc, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(manifest.toJson(), validObject());

    QJsonObject withExtra = validObject();
    withExtra["colour"] = "blue";
    withExtra.remove("createdUtc");
    const auto reread = ProjectManifest::fromJson(withExtra);
    ASSERT_TRUE(reread.ok());
    QJsonObject expected = validObject();
    // A missing creation time is written back as an empty text and the key is kept, while the
    // unknown "colour" key is gone.
    expected["createdUtc"] = "";
    EXPECT_EQ(reread.value->toJson(), expected);
}

TEST(ProjectManifest, CreatedTimeWithOffsetIsStoredInUtc) {
    QJsonObject object = validObject();
    // Two hours ahead of UTC, so 05:04:05 is stored as 03:04:05 with a "Z".
    object["createdUtc"] = "2025-01-02T05:04:05+02:00";
    const auto read = ProjectManifest::fromJson(object);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value->toJson().value("createdUtc").toString(), "2025-01-02T03:04:05Z");
}

TEST(ProjectManifest, DefaultsFollowTheCalendarAndBuild) {
    const ProjectManifest manifest = ProjectManifest::createDefault(" My Project ");
    // The name is taken over with its blanks; createDefault() does not trim it.
    EXPECT_EQ(manifest.name, " My Project ");
    EXPECT_EQ(manifest.schemaVersion, 1);
    EXPECT_EQ(manifest.currency, "USD");
    EXPECT_TRUE(manifest.description.isEmpty());
    // The default is the last day of the previous year: a manifest created during 2025 gets
    // 2024-12-31.
    EXPECT_EQ(manifest.valuationDate, QDate(QDate::currentDate().year() - 1, 12, 31));
    EXPECT_EQ(manifest.createdUtc.timeSpec(), Qt::UTC);
    // The stored text has whole seconds only, so a fraction would be lost on saving and the
    // reloaded time would differ.
    EXPECT_EQ(manifest.createdUtc.time().msec(), 0);
    EXPECT_LE(qAbs(manifest.createdUtc.secsTo(QDateTime::currentDateTimeUtc())), 5);
    EXPECT_EQ(manifest.createdWithVersion, build::version());
    EXPECT_TRUE(manifest.validate().isEmpty());
}

TEST(ProjectManifest, CreatorComesFromUserThenUsername) {
    // The environment is shared by the whole process, so both values are kept here and written
    // back at the end.
    const QByteArray savedUser = qgetenv("USER");
    const QByteArray savedUsername = qgetenv("USERNAME");
    // An empty USER counts as not set and USERNAME is used instead. Once both have a value, USER
    // wins.
    qputenv("USER", "");
    qputenv("USERNAME", "winuser");
    EXPECT_EQ(ProjectManifest::createDefault("x").createdBy, "winuser");
    qputenv("USER", "unixuser");
    EXPECT_EQ(ProjectManifest::createDefault("x").createdBy, "unixuser");
    qunsetenv("USER");
    qunsetenv("USERNAME");
    EXPECT_EQ(ProjectManifest::createDefault("x").createdBy, "");
    qputenv("USER", savedUser);
    qputenv("USERNAME", savedUsername);
}

TEST(ProjectManifest, SaveWritesSortedIndentedJsonAndRefusesInvalid) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kivo.project.json");

    // Everything but the name has a usable default, so the empty name is the only rule broken.
    // save() returns the message and must not leave a file behind.
    ProjectManifest invalid = ProjectManifest::createDefault("");
    EXPECT_EQ(invalid.save(path), "Project name is required.");
    EXPECT_FALSE(QFile::exists(path));

    const auto manifest = ProjectManifest::fromJson(validObject());
    ASSERT_TRUE(manifest.ok());
    // An empty text from save() means success.
    ASSERT_EQ(manifest.value->save(path), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // QJsonObject keeps its keys sorted, so the file order is alphabetical and does not follow
    // validObject(). The comparison also covers the four-space indent and the final line break.
    EXPECT_EQ(file.readAll(), QByteArray("{\n"
                                         "    \"createdBy\": \"ana\",\n"
                                         "    \"createdUtc\": \"2025-01-02T03:04:05Z\",\n"
                                         "    \"createdWithVersion\": \"0.1.0\",\n"
                                         "    \"currency\": \"EUR\",\n"
                                         "    \"description\": \"Quarterly study\",\n"
                                         "    \"kind\": \"project\",\n"
                                         "    \"name\": \"Adequacy 2025\",\n"
                                         "    \"schemaVersion\": 1,\n"
                                         "    \"valuationDate\": \"2024-12-31\"\n"
                                         "}\n"));

    const auto loaded = ProjectManifest::load(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
    EXPECT_EQ(loaded.value->toJson(), validObject());
}

// load() hands on the message about the file as it is, without adding a prefix of its own.
TEST(ProjectManifest, LoadPassesFileErrorsOnUnchanged) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("absent.json");
    EXPECT_EQ(ProjectManifest::load(missing).error, "File not found: " + missing);
}

TEST(CurrencyCode, ThreeUpperCaseAsciiLetters) {
    // The last row is an upper-case letter outside ASCII. Decoded from UTF-8 it is one character,
    // so the code has the right length and must be refused for the letter itself.
    const struct {
        const char* code;
        bool valid;
    } cases[] = {{"USD", true},   {"EUR", true},  {"usd", false}, {"US", false},
                 {"USDX", false}, {"U5D", false}, {"", false},    {"ÉUR", false}};
    for (const auto& testCase : cases)
        EXPECT_EQ(isValidCurrencyCode(QString::fromUtf8(testCase.code)), testCase.valid)
            << testCase.code;
}
