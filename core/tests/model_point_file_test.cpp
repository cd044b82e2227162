/*
 * Checks how model point files in CSV and RPT form become points, and the exact message each bad
 * file gives. Most rules sit in one table of small files, each with either the single point or the
 * error it must produce, and one loop runs them all through the parser. The remaining tests cover
 * what a single row cannot show: the table kept beside the points, row numbering, choosing the
 * format by suffix, loading from disk, the limit on padding, and reading points from a table
 * already in memory. Both formats share the same column and value checks, since RPT text is first
 * rebuilt into a plain table.
 */
#include "core/model_point_file.h"
#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kivo;

namespace kivo {

// GoogleTest finds this printer by argument-dependent lookup, so it has to be in the namespace of
// ModelPoint. Doubles are printed with 17 significant digits, enough to tell any two different
// values apart, so a failed comparison never shows two equal-looking numbers. All twelve texts go
// into one arg call, which fills the places in a single pass; a per-cent sign in a policy number
// is then not taken for a place marker.
void PrintTo(const ModelPoint& p, std::ostream* out) {
    *out << QStringLiteral(
                "{%1 %2 age %3 %4 %5 uw %6 sa %7 prem %8 dur %9 fund %10 pols %11 mult %12}")
                .arg(QString::number(p.spCode), p.polNumber, QString::number(p.ageAtEntry), p.sex,
                     p.smokerStat, p.uwClass, QString::number(p.sumAssured, 'g', 17),
                     QString::number(p.annualPrem, 'g', 17), QString::number(p.durationIfM),
                     QString::number(p.fundValue, 'g', 17), QString::number(p.initPols, 'g', 17),
                     QString::number(p.mortMult, 'g', 17))
                .toStdString();
}

} // namespace kivo

namespace {

using Format = ModelPointFile::Format;

// The smallest header that parses. There is no line end, so callers can append more columns or use
// it as a whole header-only file.
constexpr char kRequired[] = "POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM";

// The source name appears at the start of every expected message, as in "book.csv row 2: ...", so
// the cases must spell it the same way.
QString sourceFor(Format format) {
    return format == Format::Rpt ? QStringLiteral("book.rpt") : QStringLiteral("book.csv");
}

// A CSV file of the four required columns plus `extraHeader`, and one data row.
QByteArray oneRow(const QByteArray& extraHeader, const QByteArray& row) {
    // The header is row 1, so errors about the data row name row 2. An extra header must bring its
    // own leading comma, as in ",SEX".
    return QByteArray(kRequired) + extraHeader + "\n" + row + "\n";
}

// The point that the row "P1,40,100000,1200" gives. Fields not set here keep the defaults of a
// fresh record, such as one policy.
ModelPoint base() {
    ModelPoint point;
    point.polNumber = "P1";
    point.ageAtEntry = 40;
    point.sumAssured = 100000;
    point.annualPrem = 1200;
    return point;
}

// Initialised before main runs, so it is ready when the case table is first built inside a test.
const ModelPoint kBase = base();

// Changes a copy, so a case states only what differs from the base point and cannot affect the
// others. The parameter is a plain function pointer, which accepts only lambdas without captures.
ModelPoint based(void (*change)(ModelPoint&)) {
    ModelPoint point = kBase;
    change(point);
    return point;
}

// A case expects either a point or a failure. With a non-empty error the expected point is not
// looked at, so failing cases leave it as {}.
struct PointCase {
    const char* name;
    Format format;
    QByteArray bytes;
    ModelPoint expected = {};
    QString error = {}; // non-empty: the exact failure
};

// Numbers are range-checked before they are truncated: age 35.9 becomes 35, yet 120.5 is refused
// although it would truncate to 120. An empty optional number takes its default, while an empty
// required number fails the range check of its field. SEX differs: without the column the text
// stays empty, but an empty cell in a present column is an error. When two columns name the same
// field, the leftmost wins, whichever accepted name it uses. Messages use the canonical name, so a
// bad ENTRY_AGE cell is reported as AGE_AT_ENTRY.
const QList<PointCase>& pointCases() {
    // CSV successes come first, then CSV failures, then the RPT cases. In RPT text a line marked
    // '!' gives the header and lines marked '*' give the data; the mark and one comma after it are
    // dropped, so "*,3,P1" and "*3,P1" read alike. Lines with neither mark are skipped. Leading
    // blanks before a mark are allowed, but a byte-order mark is not removed, so a header behind
    // one is not recognised.
    static const QList<PointCase> cases = {
        {"required columns only", Format::Csv, oneRow("", "P1,40,100000,1200"), kBase},
        {"every field under another accepted name", Format::Csv,
         " Issue_Age ,policy_id,FACE_AMT,annual_premium,gender,smoker,risk_class,duration_m,"
         "av,num_pols,mort_factor,sp_code\n"
         "40,P1,100000,1200,female,non-smoker,PREF,23,500.5,2.5,1.25,7\n",
         ModelPoint{.spCode = 7,
                    .polNumber = "P1",
                    .ageAtEntry = 40,
                    .sex = "F",
                    .smokerStat = "N",
                    .uwClass = "PREF",
                    .sumAssured = 100000,
                    .annualPrem = 1200,
                    .durationIfM = 23,
                    .fundValue = 500.5,
                    .initPols = 2.5,
                    .mortMult = 1.25}},
        {"leftmost of two age columns wins, unknown columns are ignored", Format::Csv,
         oneRow(",ISSUE_AGE,NOTE", "P1,40,100000,1200,99,x"), kBase},
        {"leftmost age column wins even under another name", Format::Csv,
         "ISSUE_AGE,POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n40,P1,99,100000,1200\n",
         kBase},
        {"TSV with spaces around cells", Format::Csv,
         "POL_NUMBER\tAGE_AT_ENTRY\tSUM_ASSURED\tANNUAL_PREM\tUW_CLASS\n P1 \t 40 \t1e5\t1200\t "
         "std \n",
         based([](ModelPoint& p) { p.uwClass = "std"; })},
        {"semicolons", Format::Csv,
         "POL_NUMBER;AGE_AT_ENTRY;SUM_ASSURED;ANNUAL_PREM\nP1;40;100000;1200\n", kBase},
        {"numbers are truncated toward zero", Format::Csv,
         oneRow(",DURATIONIF_M,SPCODE", "P1,35.9,100000,1200,11.9,2.7"),
         based([](ModelPoint& p) { p.ageAtEntry = 35, p.durationIfM = 11, p.spCode = 2; })},
        {"signs, exponents and bare points", Format::Csv,
         oneRow(",FUND_VALUE", "P1,+40,.1E6,1200.,-0"), kBase},
        {"long decimals", Format::Csv,
         oneRow(",MORT_MULT", "P1,40.000000000000000000000000000000001,100000,1200,"
                              "0.1000000000000000055511151231257827021181583404541015625"),
         based([](ModelPoint& p) { p.mortMult = 0.1; })},
        {"empty optional cells take defaults", Format::Csv,
         oneRow(",SPCODE,DURATIONIF_M,FUND_VALUE,INIT_POLS,MORT_MULT", "P1,40,100000,1200,,,,,"),
         kBase},
        {"bounds pass", Format::Csv, oneRow(",MORT_MULT,SPCODE", "P1,120,100000,0,50,-2147483648"),
         based([](ModelPoint& p) {
             // The literal 2147483648 does not fit a 32-bit int, so the smallest int is written as
             // a subtraction to keep the expression in int. The other values are the inclusive
             // ends of their ranges: age 120, premium 0 and multiplier 50 must all pass.
             p.ageAtEntry = 120, p.annualPrem = 0, p.mortMult = 50, p.spCode = -2147483647 - 1;
         })},
        {"sex and smoker codes", Format::Csv,
         oneRow(",SEX,SMOKER_STAT", "P1,40,100000,1200,male,1"),
         based([](ModelPoint& p) { p.sex = "M", p.smokerStat = "S"; })},
        {"sex 1 is female, smoker 0 is non-smoker", Format::Csv,
         oneRow(",SEX,SMOKER_STAT", "P1,40,100000,1200, 1 ,ns"),
         based([](ModelPoint& p) { p.sex = "F", p.smokerStat = "N"; })},
        {"empty age",
         Format::Csv,
         oneRow("", "P1,,100000,1200"),
         {},
         "book.csv row 2: AGE_AT_ENTRY must be between 0 and 120."},
        {"age above 120",
         Format::Csv,
         oneRow("", "P1,120.5,100000,1200"),
         {},
         "book.csv row 2: AGE_AT_ENTRY must be between 0 and 120."},
        {"empty sum assured",
         Format::Csv,
         oneRow("", "P1,40, ,1200"),
         {},
         "book.csv row 2: SUM_ASSURED must be positive."},
        {"empty premium",
         Format::Csv,
         oneRow("", "P1,40,100000,"),
         {},
         "book.csv row 2: premiums, fund values, durations must be ≥ 0 and policy counts > 0."},
        {"no policies",
         Format::Csv,
         oneRow(",INIT_POLS", "P1,40,100000,1200,0"),
         {},
         "book.csv row 2: premiums, fund values, durations must be ≥ 0 and policy counts > 0."},
        {"negative duration",
         Format::Csv,
         oneRow(",DURATIONIF_M", "P1,40,100000,1200,-1"),
         {},
         "book.csv row 2: premiums, fund values, durations must be ≥ 0 and policy counts > 0."},
        {"multiplier above 50",
         Format::Csv,
         oneRow(",MORT_MULT", "P1,40,100000,1200,50.5"),
         {},
         "book.csv row 2: MORT_MULT must be between 0 and 50."},
        {"grouped digits are not a number",
         Format::Csv,
         "POL_NUMBER;AGE_AT_ENTRY;SUM_ASSURED;ANNUAL_PREM\nP1;40;1,000;1200\n",
         {},
         "book.csv row 2: SUM_ASSURED = \"1,000\" is not a number."},
        {"a lone sign is not a number",
         Format::Csv,
         oneRow(",FUND_VALUE", "P1,40,100000,1200,-"),
         {},
         "book.csv row 2: FUND_VALUE = \"-\" is not a number."},
        {"two points are not a number",
         Format::Csv,
         oneRow(",FUND_VALUE", "P1,40,100000,1200,1.2.3"),
         {},
         "book.csv row 2: FUND_VALUE = \"1.2.3\" is not a number."},
        {"inf is not a number",
         Format::Csv,
         oneRow(",FUND_VALUE", "P1,40,100000,1200,inf"),
         {},
         "book.csv row 2: FUND_VALUE = \"inf\" is not a number."},
        {"nan is not a number, named canonically",
         Format::Csv,
         "POLICY_ID,ENTRY_AGE,FACE_AMOUNT,ANNUAL_PREM\nP1, nan ,100000,1200\n",
         {},
         "book.csv row 2: AGE_AT_ENTRY = \"nan\" is not a number."},
        {"product code above 32 bits",
         Format::Csv,
         oneRow(",SPCODE", "P1,40,100000,1200,2147483648"),
         {},
         "book.csv row 2: SPCODE must be between -2147483648 and 2147483647."},
        {"product code below 32 bits",
         Format::Csv,
         oneRow(",SPCODE", "P1,40,100000,1200,-2147483649"),
         {},
         "book.csv row 2: SPCODE must be between -2147483648 and 2147483647."},
        {"duration above 32 bits",
         Format::Csv,
         oneRow(",DURATIONIF_M", "P1,40,100000,1200,3e9"),
         {},
         "book.csv row 2: DURATIONIF_M must be between 0 and 2147483647."},
        {"empty policy number",
         Format::Csv,
         oneRow("", "  ,40,100000,1200"),
         {},
         "book.csv row 2: POL_NUMBER is empty."},
        {"empty sex in a present column",
         Format::Csv,
         oneRow(",SEX", "P1,40,100000,1200,"),
         {},
         "book.csv row 2: SEX \"\" must be M or F."},
        {"unknown smoker status",
         Format::Csv,
         oneRow(",SMOKER_STAT", "P1,40,100000,1200, y "),
         {},
         "book.csv row 2: SMOKER_STAT \"y\" must be N or S."},
        {"quoting error names the line",
         Format::Csv,
         oneRow("", "\"P1\"x,40,100000,1200"),
         {},
         "book.csv: Line 2: characters after a closing quote."},
        {"empty file",
         Format::Csv,
         "",
         {},
         "book.csv: missing required column(s) POL_NUMBER, AGE_AT_ENTRY, SUM_ASSURED, "
         "ANNUAL_PREM. Accepted names include: AGE_AT_ENTRY/ISSUE_AGE/ISSUEAGE/ENTRY_AGE, "
         "SUM_ASSURED/FACE_AMT/FACEAMOUNT/FACE_AMOUNT."},
        {"missing age and premium",
         Format::Csv,
         "POL_NUMBER,SUM_ASSURED\nP1,100\n",
         {},
         "book.csv: missing required column(s) AGE_AT_ENTRY, ANNUAL_PREM. Accepted names "
         "include: AGE_AT_ENTRY/ISSUE_AGE/ISSUEAGE/ENTRY_AGE, "
         "SUM_ASSURED/FACE_AMT/FACEAMOUNT/FACE_AMOUNT."},

        {"RPT as written", Format::Rpt,
         "NUMLINES,5\n!SPCODE,POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n*,3,P1,40,100000,"
         "1200\n",
         based([](ModelPoint& p) { p.spCode = 3; })},
        {"RPT data line without the comma", Format::Rpt,
         "!SPCODE,POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\r\n*3,P1,40,100000,1200\r\n",
         based([](ModelPoint& p) { p.spCode = 3; })},
        {"RPT header with a comma after the mark keeps names on their columns", Format::Rpt,
         "!,SPCODE,POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n*,3,P1,40,100000,1200\n",
         based([](ModelPoint& p) { p.spCode = 3; })},
        {"RPT with preamble, blank and trailer lines", Format::Rpt,
         "Prophet output\n  \nNUMLINES,1\n\t!" + QByteArray(kRequired) +
             " \n*, P1,40,100000,1200 \nEND\n",
         kBase},
        {"RPT empty header line lets the first data row name the columns", Format::Rpt,
         "!\n*," + QByteArray(kRequired) + "\n*,P1,40,100000,1200\n", kBase},
        {"RPT quoted policy number", Format::Rpt,
         "!" + QByteArray(kRequired) + "\n*,\"P,\"\"1\"\"\",40,100000,1200\n",
         based([](ModelPoint& p) { p.polNumber = "P,\"1\""; })},
        {"RPT data row before the header",
         Format::Rpt,
         "NUMLINES,1\nnote\n*,P1,40,100000,1200\n!" + QByteArray(kRequired) + "\n",
         {},
         "book.rpt: Line 3: data row before the '!' header."},
        {"RPT second header",
         Format::Rpt,
         "!" + QByteArray(kRequired) + "\n*,P1,40,100000,1200\n!A\n",
         {},
         "book.rpt: Line 3: second header line ('!')."},
        {"RPT without a header",
         Format::Rpt,
         "NUMLINES,0\n",
         {},
         "book.rpt: No '!' header line found (not a Prophet RPT file?)."},
        {"RPT byte-order mark hides the header mark",
         Format::Rpt,
         "\xEF\xBB\xBF!" + QByteArray(kRequired) + "\n*,P1,40,100000,1200\n",
         {},
         "book.rpt: Line 2: data row before the '!' header."},
        {"RPT byte-order mark on the only header line",
         Format::Rpt,
         "\xEF\xBB\xBF!" + QByteArray(kRequired) + "\n",
         {},
         "book.rpt: No '!' header line found (not a Prophet RPT file?)."},
        {"RPT rows are numbered in the rebuilt table",
         Format::Rpt,
         "a\nb\n\nc\n!" + QByteArray(kRequired) + "\nd\n*,P1,,100000,1200\n",
         {},
         "book.rpt row 2: AGE_AT_ENTRY must be between 0 and 120."},
        {"RPT quoting errors count rebuilt lines",
         Format::Rpt,
         "x\n\n!" + QByteArray(kRequired) + "\n\n*,P1,40,100000,1200\n*,\"P\"2,40,1,1\n",
         {},
         "book.rpt: Line 3: characters after a closing quote."},
    };
    return cases;
}

} // namespace

TEST(ModelPointFileParse, OneRowFilesGiveThePointOrTheMessage) {
    for (const PointCase& c : pointCases()) {
        // Names the case in each failure below; without it the loop would not show which entry
        // failed.
        SCOPED_TRACE(c.name);
        const Outcome<ModelPointFile> file =
            ModelPointFile::parse(c.bytes, c.format, sourceFor(c.format));
        if (!c.error.isEmpty()) {
            ASSERT_FALSE(file.ok());
            EXPECT_EQ(file.error, c.error);
            continue;
        }
        ASSERT_TRUE(file.ok()) << file.error.toStdString();
        EXPECT_EQ(file.value->format, c.format);
        // This has to stop the test on a mismatch, because front() on an empty list is undefined.
        ASSERT_EQ(file.value->points.size(), 1);
        EXPECT_EQ(file.value->points.front(), c.expected);
    }
}

TEST(ModelPointFileParse, KeepsTheTableAndThePresentFields) {
    const QByteArray bytes =
        "NUMLINES,5\n!UW_CLASS,SPCODE,POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM,"
        "ISSUE_AGE\n*,A,1,P1,40,100000,1200,1\n*,B,2,P2,41,200000,2400,2\n";
    // The header puts UW_CLASS first and names the age twice, so column order, field order and
    // duplicate columns can be told apart in the result.
    const Outcome<ModelPointFile> file = ModelPointFile::parse(bytes, Format::Rpt, "x.rpt");
    ASSERT_TRUE(file.ok()) << file.error.toStdString();
    EXPECT_EQ(file.value->points.size(), 2) << "NUMLINES is not compared with anything";
    EXPECT_EQ(file.value->points[1].polNumber, "P2");
    // Present fields follow the enumeration, not the file: UwClass is the first column but comes
    // after AgeAtEntry. ISSUE_AGE is a second name for a field already found, so it adds no entry.
    EXPECT_EQ(file.value->presentFields,
              QList<MpField>({MpField::SpCode, MpField::PolNumber, MpField::AgeAtEntry,
                              MpField::UwClass, MpField::SumAssured, MpField::AnnualPrem}));
    EXPECT_EQ(file.value->document.header.first(), "UW_CLASS");
    // The table keeps the text of every column, including the second age column that no point
    // uses. The '*' mark and its comma are not part of the row.
    EXPECT_EQ(file.value->document.rows[1],
              QStringList({"B", "2", "P2", "41", "200000", "2400", "2"}));
    EXPECT_EQ(file.value->document.delimiter, u',');
}

TEST(ModelPointFileParse, HeaderOnlyHasNoPointsAndLaterRowsCountFromTwo) {
    // A header without data, even without a line end, is a valid file with no points.
    const Outcome<ModelPointFile> empty =
        ModelPointFile::parse(QByteArray(kRequired), Format::Csv, "a.csv");
    ASSERT_TRUE(empty.ok()) << empty.error.toStdString();
    EXPECT_TRUE(empty.value->points.isEmpty());

    const QByteArray third = QByteArray(kRequired) + "\nP1,40,1,1\nP2,40,1,1\nP3,40,0,1\n";
    // Rows are counted with the header as row 1, so the third data row is row 4. One bad row fails
    // the whole file, although P1 and P2 are valid.
    EXPECT_EQ(ModelPointFile::parse(third, Format::Csv, "a.csv").error,
              "a.csv row 4: SUM_ASSURED must be positive.");
    // With no source name, a general description takes its place, so the message still reads as a
    // sentence.
    EXPECT_EQ(ModelPointFile::parse(third, Format::Csv, QString()).error,
              "model point file row 4: SUM_ASSURED must be positive.");
}

TEST(ModelPointFileFormat, FollowsTheSuffix) {
    // Only the last suffix counts, in any letter case: "g.rpt.csv" is CSV, and "/p/rpt" has no
    // suffix at all. Anything other than rpt is read as CSV.
    const struct {
        const char* path;
        Format format;
    } cases[] = {
        {"/p/data/a.rpt", Format::Rpt}, {"b.RPT", Format::Rpt},     {"c.Rpt", Format::Rpt},
        {"d.csv", Format::Csv},         {"e.tsv", Format::Csv},     {"f.txt", Format::Csv},
        {"/p/rpt", Format::Csv},        {"g.rpt.csv", Format::Csv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelPointFile::formatFor(c.path), c.format) << c.path;
    }
}

TEST(ModelPointFileLoad, ReadsUnderTheFileNameInTheFormatOfItsSuffix) {
    QTemporaryDir dir;
    const QString path = dir.filePath("policies.Rpt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("!" + QByteArray(kRequired) + "\n*,P1,40,-5,1200\n");
    // Closing flushes the buffered text; load opens the file separately and could otherwise find
    // it empty.
    file.close();

    // Parse errors carry the file name without its folder. Reaching the SUM_ASSURED check also
    // shows that the mixed-case suffix chose RPT, since as CSV the name "!POL_NUMBER" would not
    // match a required column.
    EXPECT_EQ(ModelPointFile::load(path).error,
              "policies.Rpt row 2: SUM_ASSURED must be positive.");

    const QString missing = dir.filePath("none.csv");
    // A file that cannot be read is reported with its full path, unlike the parse errors above.
    EXPECT_EQ(ModelPointFile::load(missing).error,
              "File not found: " + QDir::toNativeSeparators(missing));
}

// The RPT layout is rebuilt into a table first, so the same bound holds there.
TEST(ModelPointFileParse, RefusesRowsTooUnevenToPadInEitherFormat) {
    // 4000 commas make a row of 4001 cells. In the RPT text the leading "*," is dropped, so both
    // formats end up with the same table and the same count in the message.
    QByteArray csv = QByteArray(kRequired) + "\n" + QByteArray(4000, ',') + "\n";
    QByteArray rpt = "!" + QByteArray(kRequired) + "\n*," + QByteArray(4000, ',') + "\n";
    // Each of these 2600 rows has one cell and needs 4000 more, which makes 10400000. The
    // four-column header needs another 3997, giving the 10403997 in the message, just above the
    // limit of 10000000. The text itself stays small; only the padding would be large.
    for (int row = 0; row < 2600; ++row) {
        csv += "x\n";
        rpt += "*,x\n";
    }
    for (const Format format : {Format::Csv, Format::Rpt}) {
        const Outcome<ModelPointFile> parsed =
            ModelPointFile::parse(format == Format::Csv ? csv : rpt, format, sourceFor(format));
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error, sourceFor(format) +
                                    ": Rows are too uneven: filling them to the widest row's "
                                    "4001 columns would add 10403997 empty cells, more than the "
                                    "10000000 allowed.");
    }
}

// A table already in memory reads to the points parsing gives, one at a time, with the same
// failures, and their summary can be built without keeping them.
TEST(ModelPointFileReadPoints, MatchesParsingAndSummarisesWithoutKeepingPoints) {
    const QByteArray bytes = "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM,INIT_POLS\n"
                             "7,A1,40,1000,10,2\n"
                             "3,A2,50,3000,30,1\n";
    const kivo::Outcome<kivo::ModelPointFile> parsed =
        kivo::ModelPointFile::parse(bytes, kivo::ModelPointFile::Format::Csv, "book.csv");
    ASSERT_TRUE(parsed.ok());

    QList<kivo::ModelPoint> points;
    kivo::ModelPointSummaryBuilder builder;
    // On success the outcome holds the fields found in the header; the points reach the caller
    // only through the callback, so a caller that just needs totals does not have to store them.
    const kivo::Outcome<QList<kivo::MpField>> fields =
        kivo::ModelPointFile::readPoints(parsed->document, "book.csv", [&](kivo::ModelPoint&& p) {
            // The summary must take the point before it is moved into the list, since a moved-from
            // point no longer has reliable contents.
            builder.add(p);
            points.append(std::move(p));
        });
    ASSERT_TRUE(fields.ok());
    EXPECT_EQ(*fields, parsed->presentFields);
    EXPECT_EQ(points, parsed->points);
    EXPECT_EQ(builder.summary(), parsed->summary());

    kivo::CsvDocument broken = parsed->document;
    // Index 1 is the second data row and index 3 its SUM_ASSURED cell. The message says row 3
    // because indices start at 0 and the header counts as row 1. The table was valid when parsed,
    // so values are checked again on every read.
    broken.rows[1][3] = "lots";
    EXPECT_EQ(kivo::ModelPointFile::readPoints(broken, "", [](kivo::ModelPoint&&) {}).error,
              "model point file row 3: SUM_ASSURED = \"lots\" is not a number.");
    // Removes POL_NUMBER from the header while the bad cell stays in the rows. The missing column
    // must be reported, not the cell, so the header is checked before any row is read. Parsing a
    // header-only file without that column supplies the expected text.
    broken.header.removeAt(1);
    EXPECT_EQ(kivo::ModelPointFile::readPoints(broken, "x.csv", [](kivo::ModelPoint&&) {}).error,
              kivo::ModelPointFile::parse("AGE_AT_ENTRY,SUM_ASSURED,ANNUAL_PREM\n",
                                          kivo::ModelPointFile::Format::Csv, "x.csv")
                  .error);
}
