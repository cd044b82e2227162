/*
 * Checks how an XTbML document becomes a table record: which texts and rates are read, what is
 * inferred from the name and description, which input is refused and with what exact message, and
 * how select and ultimate rates join into one diagonal. Documents built in the tests go through
 * XtbmlTable::parse; files go through load, which puts the path before a parser's message. Tests
 * that need the published tables skip when their folder is absent, while the small hand-written
 * files must be present.
 */
#include "core/xtbml_table.h"

#include "core/tests/support/text_printers.h"
#include "core/tests/support/xtbml_fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

QString dataFile(const QString& name) {
    return QStringLiteral(KIVO_TEST_DATA_DIR "/xtbml/") + name;
}

// A one-rate ultimate table carrying the given identity texts.
QByteArray labelledTable(const QString& name, const QString& description) {
    // The single AxisDef makes the rate an ultimate one. Both texts go in by one arg() call, so a
    // marker such as "%2" inside the name would not be filled in turn, and escaping keeps "&" or
    // "<" in a text from breaking the XML.
    return QStringLiteral("<XTbML><ContentClassification><TableIdentity>1</TableIdentity>"
                          "<TableName>%1</TableName><TableDescription>%2</TableDescription>"
                          "</ContentClassification><Table><MetaData><AxisDef id=\"Age\"/>"
                          "</MetaData><Values><Axis><Y t=\"40\">0.01</Y></Axis></Values></Table>"
                          "</XTbML>")
        .arg(name.toHtmlEscaped(), description.toHtmlEscaped())
        .toUtf8();
}

} // namespace

TEST(XtbmlTable, ReadsTextsScalesSortsAndOmitsIssueAgesOfAHandWrittenTable) {
    auto loaded = XtbmlTable::load(dataFile("small_select.xml"));
    ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
    const XtbmlTable& table = *loaded.value;

    EXPECT_EQ(table.tableIdentity, 321);
    EXPECT_EQ(table.name, "Tiny Select Table - Female, ALB");
    EXPECT_EQ(table.description, "Tiny table for tests. Basis: Age Last Birthday.");
    EXPECT_EQ(table.provider, "Small Provider");
    EXPECT_EQ(table.reference, "Hand-written");
    EXPECT_EQ(table.sex, "F");
    EXPECT_EQ(table.smoker, "");
    EXPECT_EQ(table.riskClass, "");
    EXPECT_EQ(table.ageBasis, "ALB");

    // Scaling factor 3 divides by a thousand; durations given in descending order are sorted.
    ASSERT_EQ(table.selectRates.size(), 2u);
    const std::vector<double>& age30 = table.selectRates.at(30);
    ASSERT_EQ(age30.size(), 3u);
    EXPECT_DOUBLE_EQ(age30[0], 0.0015);
    EXPECT_DOUBLE_EQ(age30[1], 0.002);
    EXPECT_DOUBLE_EQ(age30[2], 0.003);
    // A rate of 0 is a valid probability and counts as a select year.
    EXPECT_EQ(table.selectRates.at(32), std::vector<double>{0.0});
    // An issue age is omitted, not refused, when its lowest duration is not 1.
    EXPECT_EQ(table.omittedIssueAges, QList<int>{31});

    // The second table resets the scale, and a scaling factor that is no integer keeps it at 1;
    // a repeated attained age replaces the earlier rate; a hair above 1 is accepted.
    const std::map<int, double> ultimate{
        {33, 0.004}, {34, 0.005}, {35, 1.0000000000005}, {37, 0.007}};
    // Whole maps can be compared exactly here because a scale of 1 leaves the parsed numbers
    // unchanged; the rates scaled by a thousandth above are compared with a tolerance.
    EXPECT_EQ(table.ultimateRates, ultimate);

    // The longest list of select rates counts, here that of issue age 30; issue age 32 has a
    // single year.
    EXPECT_EQ(table.selectPeriod(), 3u);
    // With select rates present, the issue ages come from them alone: neither the omitted age 31
    // nor the ultimate ages 33 to 37 are listed.
    EXPECT_EQ(table.issueAges(), (QList<int>{30, 32}));
    EXPECT_EQ(table.diagonal(30).size(), 6u) << "select 30-32, ultimate 33-35, stops before 36";
    EXPECT_DOUBLE_EQ(table.diagonal(30)[3], 0.004);
    // One select year covers age 32, so the ultimate rates take over at 33 and end at 35, as age
    // 36 is missing. The rate at 37 is not reached across that hole.
    EXPECT_EQ(table.diagonal(32), (std::vector<double>{0.0, 0.004, 0.005, 1.0000000000005}));
    // Age 31 has neither select rates nor an ultimate rate to start from.
    EXPECT_TRUE(table.diagonal(31).empty());
    // Without select rates the diagonal starts in the ultimate table at the issue age itself.
    EXPECT_EQ(table.diagonal(37), std::vector<double>{0.007});

    QFile file(dataFile("small_select.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The digest covers the raw bytes of the file, so a change of white space alone would alter it
    // too.
    EXPECT_EQ(table.sha256,
              QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(table.sha256.size(), 64);
}

TEST(XtbmlTable, RefusesBrokenFilesWithTheirMessages) {
    struct Case {
        const char* file;
        const char* message;
    };
    // Gaps are looked for after sorting by duration, which is why a repeated duration is reported
    // as one: in 1, 1, 2 the second place holds 1 where 2 is expected. XML errors are reported
    // ahead of a missing table or missing rates, but a bad rate met earlier in the file ends the
    // read at once.
    const Case cases[] = {
        {"malformed.xml", "Not a readable XTbML file: Opening and ending tag mismatch. (line 10)."},
        {"child_in_text.xml", "Not a readable XTbML file: Expected character data. (line 5)."},
        {"child_in_rate.xml", "Not a readable XTbML file: Expected character data. (line 9)."},
        {"truncated.xml", "Not a readable XTbML file: Premature end of document. (line 7)."},
        {"no_table.xml", "Not an XTbML rate table (no <Table>)."},
        {"no_rates.xml", "XTbML table 8 has no rates."},
        {"values_without_axis.xml", "XTbML table 9: values without an axis definition."},
        {"gap.xml", "XTbML table 10: issue age 40 has a gap at duration 3."},
        {"repeated_duration.xml", "XTbML table 11: issue age 40 has a gap at duration 2."},
        {"no_duration_one.xml", "XTbML table 12: no issue age has select rates from duration 1."},
        // The rate check stops the read before the malformed rest of the file is met.
        {"above_one.xml", "XTbML table 13: rate \"1.00001\" is not a probability."},
        {"negative.xml", "XTbML table 14: rate \"-0.001\" is not a probability."},
    };
    for (const Case& c : cases) {
        const QString path = dataFile(c.file);
        auto loaded = XtbmlTable::load(path);
        EXPECT_FALSE(loaded.ok()) << c.file;
        // The path is part of the expected text, in the separators of the platform, because load
        // adds it and parse does not.
        EXPECT_EQ(loaded.error,
                  QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), c.message))
            << c.file;
    }
}

// Ages beyond any mortality table would make the import's payload grow with their square.
TEST(XtbmlTable, RefusesAgesOutsideTheRangeOfMortalityTables) {
    // The rate at age 40 is in range, so the second age alone decides the result.
    const auto ultimate = [](const char* age) {
        return QByteArray("<XTbML><ContentClassification><TableIdentity>5</TableIdentity>"
                          "</ContentClassification><Table><AxisDef/><Axis><Y t=\"40\">0.1</Y>"
                          "<Y t=\"") +
               age + "\">0.2</Y></Axis></Table></XTbML>";
    };
    // Two axis definitions make this a select table. The issue age is taken from the outer Axis;
    // the inner one has no "t" and counts as 0, which must not be mistaken for the issue age.
    const auto select = [](const char* issueAge, const char* duration) {
        return QByteArray("<XTbML><ContentClassification><TableIdentity>6</TableIdentity>"
                          "</ContentClassification><Table><AxisDef/><AxisDef/><Axis t=\"") +
               issueAge + "\"><Axis><Y t=\"" + duration + "\">0.2</Y></Axis></Axis></Table></XTbML>";
    };
    // Both ends of the age range are accepted and the next value beyond each is refused. A
    // duration is bounded from above while it is read; its lower end is settled afterwards, when a
    // list that does not start at 1 is omitted. The identities 5 and 6 in the messages tell the
    // two builders apart.
    const struct {
        QByteArray bytes;
        const char* error; // empty: read
    } cases[] = {
        {ultimate("150"), ""},
        {ultimate("0"), ""},
        {ultimate("151"), "XTbML table 5: age 151 is outside 0 to 150."},
        {ultimate("-1"), "XTbML table 5: age -1 is outside 0 to 150."},
        {ultimate("2999"), "XTbML table 5: age 2999 is outside 0 to 150."},
        {select("150", "1"), ""},
        // Duration 150 passes the bound and then lacks duration 1.
        {select("30", "150"), "XTbML table 6: no issue age has select rates from duration 1."},
        {select("151", "1"), "XTbML table 6: age 151 is outside 0 to 150."},
        {select("-3", "1"), "XTbML table 6: age -3 is outside 0 to 150."},
        {select("30", "151"), "XTbML table 6: duration 151 is above 150."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        const auto parsed = XtbmlTable::parse(c.bytes);
        EXPECT_EQ(parsed.error, c.error);
    }
}

// Only rates of death make a mortality table; a file that names no content type is taken as one.
TEST(XtbmlTable, RefusesContentOtherThanMortality) {
    // The content type has to stand before the first Table, since later ones are not read.
    const auto typed = [](const char* contentType) {
        return QByteArray("<XTbML><ContentClassification><TableIdentity>7</TableIdentity>"
                          "<ContentType tc=\"1\">") +
               contentType +
               "</ContentType></ContentClassification><Table><AxisDef/><Axis><Y t=\"40\">0.1</Y>"
               "</Axis></Table></XTbML>";
    };
    // A type needs the whole word mortality, CSO or CET, so the slash in "CSO/CET" does no harm.
    // "Mortality Improvement" has such a word and is still refused, because improvement and
    // projection rule a type out.
    const struct {
        const char* contentType;
        const char* error;
    } cases[] = {
        {"CSO/CET", ""},
        {"CSO / CET", ""},
        {"Insured Lives Mortality", ""},
        {"Mortality Insured", ""},
        {"Annuitant Mortality", ""},
        {"", ""},
        {"Projection Scale", "XTbML table 7 holds \"Projection Scale\" rates, not rates of mortality."},
        {"Mortality Improvement",
         "XTbML table 7 holds \"Mortality Improvement\" rates, not rates of mortality."},
        {"Lapse", "XTbML table 7 holds \"Lapse\" rates, not rates of mortality."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        EXPECT_EQ(XtbmlTable::parse(typed(c.contentType)).error, c.error);
    }

    // The built documents come first, so they are checked even where the published folder is
    // absent and the rest is skipped.
    KIVO_REQUIRE_XTBML_FIXTURES(dir);
    // This is the file that mortalityFixtureFiles() leaves out, as it would fail a test that
    // expects each file to load.
    const QString scale = dir + QStringLiteral("/t2583.xml");
    EXPECT_EQ(XtbmlTable::load(scale).error,
              QDir::toNativeSeparators(scale) +
                  ": XTbML table 2583 holds \"Projection Scale\" rates, not rates of mortality.");
}

TEST(XtbmlTable, ParseReportsRateTextAsWrittenAndLoadPassesReadFailuresOn) {
    const QByteArray bytes = "<XTbML><ContentClassification><TableIdentity>77</TableIdentity>"
                             "</ContentClassification><Table><ScalingFactor>3</ScalingFactor>"
                             "<AxisDef/><Axis><Y t=\"1\">  2e3 </Y></Axis></Table></XTbML>";
    // The factor 3 turns 2e3 into 2, which is above 1. The message quotes the trimmed text of the
    // file and not the scaled number, so that a reader can find it there.
    EXPECT_EQ(XtbmlTable::parse(bytes).error, "XTbML table 77: rate \"2e3\" is not a probability.");

    // NaN compares false with both bounds, so a range check alone would let it pass. The document
    // names no identity, which makes the message say table 0.
    const QByteArray nan = "<XTbML><Table><AxisDef/><Y t=\"1\">nan</Y></Table></XTbML>";
    EXPECT_EQ(XtbmlTable::parse(nan).error, "XTbML table 0: rate \"nan\" is not a probability.");

    const QString missing = dataFile("no_such_table.xml");
    // The failed read already names the path, so load must not put it in front a second time.
    EXPECT_EQ(XtbmlTable::load(missing).error,
              QStringLiteral("File not found: %1").arg(QDir::toNativeSeparators(missing)));
}

TEST(XtbmlTable, ScalesPerTableAndReadsTheIdentityAsA32BitInteger) {
    struct Case {
        const char* identity;
        const char* firstScale;  // ScalingFactor of the first table, or null for none
        const char* secondScale; // ScalingFactor of the second table, or null for none
        int expectedIdentity;
        double expectedRate; // the second table's rate 0.5 at attained age 1
        const char* error;   // expected failure, or null
    };
    // A factor n multiplies a rate by ten to the power -n: 1 turns 0.5 into 0.05 and " 2 " turns
    // it into 0.005. The first row shows that a factor of the first table does not reach the
    // second. An identity that is no integer, or too large for 32 bits, becomes 0 rather than an
    // error.
    const Case cases[] = {
        {"12", "3", nullptr, 12, 0.5, nullptr},
        {"12", nullptr, "1", 12, 0.05, nullptr},
        {"12", nullptr, "-0", 12, 0.5, nullptr},
        {"12", nullptr, " 2 ", 12, 0.005, nullptr},
        {"12", nullptr, "1.5", 12, 0.5, nullptr},
        {"99999999999", nullptr, nullptr, 0, 0.5, nullptr},
        {"-7", nullptr, nullptr, -7, 0.5, nullptr},
        {"x1", nullptr, nullptr, 0, 0.5, nullptr},
        // The smallest int as a factor multiplies without bound: the rate is no probability.
        {"12", nullptr, "-2147483648", 12, 0.0,
         "XTbML table 12: rate \"0.5\" is not a probability."},
    };
    const auto scaling = [](const char* factor) {
        // A null factor leaves the element out altogether, so the default scale is what gets
        // tested.
        return factor ? QStringLiteral("<ScalingFactor>%1</ScalingFactor>").arg(factor) : QString();
    };
    for (const Case& c : cases) {
        // The first table has two axis definitions and gives a select rate at issue age 30; the
        // second has one and gives the ultimate rate that is compared below.
        const QByteArray bytes =
            QStringLiteral("<XTbML><ContentClassification><TableIdentity>%1</TableIdentity>"
                           "</ContentClassification>"
                           "<Table><MetaData>%2<AxisDef/><AxisDef/></MetaData>"
                           "<Axis t=\"30\"><Axis><Y t=\"1\">0.5</Y></Axis></Axis></Table>"
                           "<Table><MetaData>%3<AxisDef/></MetaData><Y t=\"1\">0.5</Y></Table>"
                           "</XTbML>")
                .arg(QLatin1String(c.identity), scaling(c.firstScale), scaling(c.secondScale))
                .toUtf8();
        auto parsed = XtbmlTable::parse(bytes);
        if (c.error) {
            EXPECT_EQ(parsed.error, QString::fromUtf8(c.error)) << c.secondScale;
            // A refused document has no table to look into.
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.value->tableIdentity, c.expectedIdentity) << c.identity;
        EXPECT_DOUBLE_EQ(parsed.value->ultimateRates.at(1), c.expectedRate)
            << (c.secondScale ? c.secondScale : "none");
    }
}

TEST(XtbmlTable, InfersSexSmokerRiskClassAndAgeBasisFromNameAndDescription) {
    struct Case {
        const char* name;
        const char* description;
        const char* sex;
        const char* smoker;
        const char* riskClass;
        const char* ageBasis;
    };
    // Female is looked for first, so "Blended" does not hide it, whereas "Blended" or "% Male"
    // keeps a table from counting as male. Male must be a whole word, which "Males" is not. Sex
    // and age basis are sought in the name and description together.
    const Case cases[] = {
        {"Blended Female Table", "", "F", "", "", ""},
        {"Male Blended Table", "", "", "", "", ""},
        {"Table 80% Male", "", "", "", "", ""},
        {"Table for Males", "", "", "", "", ""},
        {"Basic", "Male lives. Basis: Age Nearest Birthday", "M", "", "", "ANB"},
        {"Male Non-Smoker", "", "M", "N", "", ""},
        {"Male Non Smoker anb", "", "M", "N", "", "ANB"},
        {"nonsmoker table", "Age last birthday", "", "N", "", "ALB"},
        {"Smoker ALB", "", "", "S", "", "ALB"},
        {"Smoker Distinct Table", "", "", "", "", ""},
        {"Distinct Smoker / Smoker Distinct", "", "", "S", "", ""},
        // Smoker-distinct tables name their status before or after their sex.
        {"2015 VBT Smoker Distinct Male Smoker ANB", "", "M", "S", "", "ANB"},
        {"2015 VBT Smoker Distinct Smoker Female ALB", "", "F", "S", "", "ALB"},
        {"2015 VBT Smoker Distinct Male Non-Smoker ANB", "", "M", "N", "", "ANB"},
        {"2015 VBT Smoker Distinct Female ALB", "", "F", "", "", "ALB"},
        {"Super Preferred Male", "", "M", "", "Super Preferred", ""},
        {"residual standard", "", "", "", "Residual Standard", ""},
        {"Preferred Female", "", "F", "", "Preferred", ""},
        // Smoker status and risk class come from the name alone.
        {"Plain", "Nonsmoker Preferred", "", "", "", ""},
        {"MALE-ANB", "", "M", "", "", "ANB"},
        {"ANBX", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        auto parsed = XtbmlTable::parse(labelledTable(c.name, c.description));
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error.toStdString();
        EXPECT_EQ(parsed.value->sex, c.sex) << c.name;
        // "Smoker Distinct" is removed before Smoker is looked for: "Smoker Distinct Table" leaves
        // no status, but "Distinct Smoker / Smoker Distinct" still holds a Smoker. The non-smoker
        // spellings are tried earlier, as they contain Smoker too.
        EXPECT_EQ(parsed.value->smoker, c.smoker) << c.name;
        // The class comes back in its fixed spelling whatever the case of the name, so "residual
        // standard" gives "Residual Standard".
        EXPECT_EQ(parsed.value->riskClass, c.riskClass) << c.name;
        // The short forms must be whole words in either case: the hyphen in "MALE-ANB" ends a
        // word, while "ANBX" does not match.
        EXPECT_EQ(parsed.value->ageBasis, c.ageBasis) << c.name;
    }
}

TEST(XtbmlTable, ReadsEveryPublishedFixtureTable) {
    KIVO_REQUIRE_XTBML_FIXTURES(dir);
    const QStringList files = test::mortalityFixtureFiles(dir);
    // A folder that exists but holds no tables would otherwise pass without a single check.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        auto loaded = XtbmlTable::load(dir + QLatin1Char('/') + file);
        ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
        EXPECT_FALSE(loaded.value->name.isEmpty()) << file.toStdString();
        EXPECT_FALSE(loaded.value->issueAges().isEmpty()) << file.toStdString();
        // The upper bound is exactly 1 here, tighter than the parser's, which lets 1.000000000001
        // through.
        for (const auto& [age, rate] : loaded.value->ultimateRates)
            EXPECT_TRUE(rate >= 0.0 && rate <= 1.0) << file.toStdString() << " age " << age;
    }
}

TEST(XtbmlTable, PublishedTablesMatchTheirFiles) {
    KIVO_REQUIRE_XTBML_FIXTURES(dir);
    struct Expected {
        const char* file;
        int identity;
        const char* sex;
        const char* smoker;
        const char* riskClass;
        const char* ageBasis;
        // A period of 0 means that the file has no select rates; the first and last issue ages are
        // then those of the ultimate table.
        std::size_t selectPeriod;
        int firstIssueAge;
        int lastIssueAge;
        int omittedIssueAges;
        int attainedAge;
        double ultimateRate;
        const char* sha256;
    };
    // The first row reads: 25 select years, issue ages 16 to 99 with 16 more omitted, and an
    // ultimate rate of 1 at attained age 120. A null digest leaves the file's bytes unchecked.
    const Expected expected[] = {
        {"t1076.xml", 1076, "M", "N", "Super Preferred", "ANB", 25, 16, 99, 16, 120, 1.0,
         "e0e9b0695a6d111a71f6e0c176c88b8e55ce4333bab509630f84d53c01096808"},
        {"t3209.xml", 3209, "F", "N", "", "ALB", 25, 18, 95, 0, 60, 0.00165,
         "bc316e6bb0a1927d0b9dc73f82fcce41428479c61c7c3e4b7a71d3932528867b"},
        {"t20.xml", 20, "M", "", "", "ANB", 0, 0, 100, 0, 99, 0.6567,
         "0b24a8eceeb34983e33c39d745eed12509a82ed8749c9b8688933da9eda3c8d7"},
        {"t2581.xml", 2581, "M", "", "", "ANB", 0, 0, 120, 0, 15, 0.000282,
         "b023060a4cad4f699557ea2347c664e9ea35ee0328ca36cc14901587917bbd30"},
        {"t38.xml", 38, "F", "N", "", "ANB", 0, 15, 99, 0, 15, 0.00084,
         "026adc9e3fc07ee3af730e444e12e905a8683bb6b0b8445552ad95ac7c14d4fc"},
        {"t43.xml", 43, "M", "N", "", "ALB", 0, 15, 99, 0, 15, 0.00136,
         "423de41e092f9b49cbe22cb0d4ec423b6577064de931686b556602fef9b2b010"},
        {"t3265.xml", 3265, "M", "N", "", "ANB", 25, 18, 95, 0, 120, 0.5, nullptr},
        {"t3267.xml", 3267, "M", "S", "", "ANB", 25, 18, 95, 0, 120, 0.5, nullptr},
    };
    for (const Expected& e : expected) {
        auto loaded = XtbmlTable::load(dir + QLatin1Char('/') + QLatin1String(e.file));
        ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
        const XtbmlTable& table = *loaded.value;
        EXPECT_EQ(table.tableIdentity, e.identity) << e.file;
        EXPECT_EQ(table.sex, e.sex) << e.file;
        EXPECT_EQ(table.smoker, e.smoker) << e.file;
        EXPECT_EQ(table.riskClass, e.riskClass) << e.file;
        EXPECT_EQ(table.ageBasis, e.ageBasis) << e.file;
        EXPECT_EQ(table.selectPeriod(), e.selectPeriod) << e.file;
        // first() and last() need a list that is not empty. A successful load ensures it, since a
        // table without rates, or with select rates that were all omitted, is refused.
        EXPECT_EQ(table.issueAges().first(), e.firstIssueAge) << e.file;
        EXPECT_EQ(table.issueAges().last(), e.lastIssueAge) << e.file;
        EXPECT_EQ(table.omittedIssueAges.size(), e.omittedIssueAges) << e.file;
        EXPECT_DOUBLE_EQ(table.ultimateRates.at(e.attainedAge), e.ultimateRate) << e.file;
        if (e.sha256) {
            EXPECT_EQ(table.sha256, e.sha256) << e.file;
        }
    }
}

TEST(XtbmlTable, SelectAndUltimateDiagonalOfThe2001CsoSuperPreferredTable) {
    KIVO_REQUIRE_XTBML_FIXTURES(dir);
    auto loaded = XtbmlTable::load(dir + QStringLiteral("/t1076.xml"));
    ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
    const XtbmlTable& table = *loaded.value;

    // Issue ages 0-15 start at duration 17 in the file and are left out.
    QList<int> omitted;
    // The parser walks issue ages in ascending order, so the omitted ones are expected in that
    // order as well.
    for (int age = 0; age <= 15; ++age)
        omitted.append(age);
    EXPECT_EQ(table.omittedIssueAges, omitted);

    // Issue age 45: 25 select years (from 0.00068 to 0.0132), then ultimate ages 70 to 120.
    const std::vector<double> age45 = table.diagonal(45);
    // A rate's index is the attained age less the issue age: index 24 is age 69, the last select
    // year, and index 25 is age 70, where the ultimate rates begin. Ages 70 to 120 make 51
    // entries.
    ASSERT_EQ(age45.size(), 25u + 51u);
    EXPECT_DOUBLE_EQ(age45[0], 0.00068);
    EXPECT_DOUBLE_EQ(age45[1], 0.00082);
    EXPECT_DOUBLE_EQ(age45[24], 0.0132);
    EXPECT_DOUBLE_EQ(age45[25], table.ultimateRates.at(70));
    EXPECT_DOUBLE_EQ(age45.back(), 1.0);

    // Issue age 99 has 22 select years ending at 1; there is no ultimate rate at age 121.
    EXPECT_EQ(table.selectRates.at(99).size(), 22u);
    // The 22 select years cover ages 99 to 120, so the diagonal is the select list and nothing
    // more.
    EXPECT_EQ(table.diagonal(99).size(), 22u);
    EXPECT_DOUBLE_EQ(table.diagonal(99).back(), 1.0);
}
