/*
 * Checks the CSV and RPT writers of ModelPointFile, first against exact bytes and then by parsing
 * the output back. pointOf fills the fields a test does not vary with fixed values, and written()
 * returns the bytes of a writer that should succeed. The later tests cover columns that are left
 * out and inputs the writers refuse, because a written file has to be readable again.
 */
#include "core/model_point_file.h"
#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

// The full column order. The expected lines below list their cells in this order, so a new or
// moved column changes them too.
constexpr char kHeader[] = "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SEX,SMOKER_STAT,UW_CLASS,SUM_ASSURED,"
                           "ANNUAL_PREM,DURATIONIF_M,FUND_VALUE,INIT_POLS,MORT_MULT";

// The fixed fields appear in the expected lines as 45, F, N, 1234.50, 13 and 0.30.
ModelPoint pointOf(QString polNumber, QString uwClass, double sumAssured, double initPols,
                   double mortMult) {
    ModelPoint point;
    point.spCode = 7;
    point.polNumber = std::move(polNumber);
    point.ageAtEntry = 45;
    point.sex = "F";
    point.smokerStat = "N";
    point.uwClass = std::move(uwClass);
    point.sumAssured = sumAssured;
    point.annualPrem = 1234.5;
    point.durationIfM = 13;
    point.fundValue = 0.3;
    point.initPols = initPols;
    point.mortMult = mortMult;
    return point;
}

using Format = ModelPointFile::Format;

// The bytes of a writer that is expected to succeed.
QByteArray written(const QList<ModelPoint>& points, Format format = Format::Csv) {
    const Outcome<QByteArray> bytes =
        format == Format::Csv ? ModelPointFile::toCsv(points) : ModelPointFile::toRpt(points);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. On failure the caller gets an empty array.
    EXPECT_TRUE(bytes.ok()) << bytes.error.toStdString();
    return bytes.value.value_or(QByteArray());
}

} // namespace

TEST(ModelPointWriter, NoPointsGiveTheHeaderAlone) {
    // With no points the header still has SEX and SMOKER_STAT; the columns are dropped only when
    // there are points and none of them has a value.
    EXPECT_EQ(written({}), QByteArray(kHeader) + "\n");
    EXPECT_EQ(written({}, Format::Rpt), "NUMLINES,0\n!" + QByteArray(kHeader) + "\n");
}

TEST(ModelPointWriter, WritesAmountsAsCentsOrInFullPrecision) {
    // Amounts get two decimals when they are whole cents or extremely close to it: 0.1 + 0.2 lies
    // just above 0.3 and becomes 0.30. Otherwise up to 17 significant digits are written, as for
    // 1234567.8910000001. INIT_POLS has no cents form, so 1 stays "1". A MORT_MULT of 0 or -1
    // leaves an empty cell, which is why those lines end in a comma.
    const struct {
        double sumAssured;
        double initPols;
        double mortMult;
        const char* line;
    } cases[] = {
        {100000, 1, 0, "7,P1,45,F,N,STD,100000.00,1234.50,13,0.30,1,"},
        {0.125, 2.5, 1.5, "7,P1,45,F,N,STD,0.125,1234.50,13,0.30,2.5,1.5"},
        {0.1 + 0.2, 0.1, 1.0 / 3,
         "7,P1,45,F,N,STD,0.30,1234.50,13,0.30,0.10000000000000001,"
         "0.33333333333333331"},
        {1e22, 1e-5, -1,
         "7,P1,45,F,N,STD,10000000000000000000000.00,1234.50,13,0.30,1.0000000000000001e-05,"},
        {1234567.891, 1, 0, "7,P1,45,F,N,STD,1234567.8910000001,1234.50,13,0.30,1,"},
    };
    for (const auto& c : cases) {
        const QByteArray csv = written({pointOf("P1", "STD", c.sumAssured, c.initPols, c.mortMult)});
        EXPECT_EQ(csv, QByteArray(kHeader) + "\n" + c.line + "\n");
    }
}

TEST(ModelPointWriter, QuotesTextsThatWouldBreakTheLine) {
    // A comma, a quote, a line break or a leading blank each causes quoting, and inner quotes are
    // doubled. STD and P1 in the test above stay bare.
    const QByteArray csv =
        written({pointOf("A,1", "say \"hi\"", 1, 1, 0), pointOf("two\nlines", " pad", 1, 1, 0)});
    EXPECT_EQ(csv, QByteArray(kHeader) + "\n" +
                       "7,\"A,1\",45,F,N,\"say \"\"hi\"\"\",1.00,1234.50,13,0.30,1,\n"
                       "7,\"two\nlines\",45,F,N,\" pad\",1.00,1234.50,13,0.30,1,\n");
}

TEST(ModelPointWriter, RptMarksTheHeaderAndEveryDataLine) {
    // Both points have an empty class, yet UW_CLASS keeps its column and an empty cell, unlike SEX
    // and SMOKER_STAT. NUMLINES counts the points, not the header.
    const QByteArray rpt =
        written({pointOf("P1", "", 100000, 1, 0), pointOf("P2", "", 5, 2, 0)}, Format::Rpt);
    EXPECT_EQ(rpt, "NUMLINES,2\n!" + QByteArray(kHeader) + "\n" +
                       "*,7,P1,45,F,N,,100000.00,1234.50,13,0.30,1,\n"
                       "*,7,P2,45,F,N,,5.00,1234.50,13,0.30,2,\n");
}

TEST(ModelPointWriter, BothWritersReadBackAsTheSamePoints) {
    // The values are chosen to be hard to keep: a comma and quotes in texts, non-ASCII letters,
    // 1/3, which needs 17 digits, and very large and small numbers. A MORT_MULT of 0 is written as
    // an empty cell and has to come back as 0.
    QList<ModelPoint> points = {
        pointOf("P1", "STD", 100000, 1, 0), pointOf("P,2 \"quoted\"", "a,b", 0.125, 2.5, 1.0 / 3),
        pointOf("ünï", "", 1e22, 1e-5, 50),
        pointOf("P4", "", 1e300, 1, 0), // whole cents, written with all 301 digits
    };
    // In cents this is 1.5e308, still below the largest double of about 1.8e308.
    points[3].fundValue = 1.5e306;
    points[1].sex = "M";
    points[1].smokerStat = "S";
    points[1].spCode = -3;
    points[2].fundValue = 0;
    points[2].durationIfM = 0;

    for (const auto format : {Format::Csv, Format::Rpt}) {
        const QByteArray bytes = written(points, format);
        const Outcome<ModelPointFile> back = ModelPointFile::parse(bytes, format, "out");
        ASSERT_TRUE(back.ok()) << back.error.toStdString();
        EXPECT_EQ(back.value->points, points) << bytes.toStdString();
        // The header lists the full set of columns, so they count as present even where a cell is
        // empty.
        EXPECT_EQ(back.value->presentFields, allMpFields());
    }
    // Confirms that huge amounts are written digit by digit in fixed notation and not with an
    // exponent.
    EXPECT_TRUE(written(points).contains(
        ",P4,45,F,N,," + QByteArray::number(1e300, 'f', 2) + ",1234.50,13," +
        QByteArray::number(1.5e306, 'f', 2) + ",1,\n"));
}

// Points read from a file without SEX or SMOKER_STAT have none; the written file leaves the
// column out instead of holding empty cells that its reader refuses.
TEST(ModelPointWriter, LeavesOutColumnsNoPointHasAndReadsBack) {
    // Both points keep the smoker status N at first; only the sex is cleared before the cases run.
    QList<ModelPoint> points = {pointOf("P1", "STD", 100, 1, 0), pointOf("P2", "", 200, 2, 0)};
    for (ModelPoint& point : points)
        point.sex.clear();
    const struct {
        bool smoker;
        const char* header;
    } cases[] = {
        {true, "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SMOKER_STAT,UW_CLASS,SUM_ASSURED,ANNUAL_PREM,"
               "DURATIONIF_M,FUND_VALUE,INIT_POLS,MORT_MULT"},
        {false, "SPCODE,POL_NUMBER,AGE_AT_ENTRY,UW_CLASS,SUM_ASSURED,ANNUAL_PREM,DURATIONIF_M,"
                "FUND_VALUE,INIT_POLS,MORT_MULT"},
    };
    // The order of the cases matters: the second clears the smoker status in the shared points,
    // and it is not restored afterwards.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        if (!c.smoker) {
            for (ModelPoint& point : points)
                point.smokerStat.clear();
        }
        for (const Format format : {Format::Csv, Format::Rpt}) {
            const QByteArray bytes = written(points, format);
            // Searching for the header instead of comparing the start fits both layouts, since RPT
            // puts a NUMLINES line and '!' before it.
            EXPECT_TRUE(bytes.contains(QByteArray(c.header) + "\n")) << bytes.toStdString();
            const Outcome<ModelPointFile> back = ModelPointFile::parse(bytes, format, "out");
            ASSERT_TRUE(back.ok()) << back.error.toStdString();
            EXPECT_EQ(back.value->points, points);
        }
    }
}

TEST(ModelPointWriter, RefusesWhatItsReaderCouldNotReadBack) {
    // Builds a point whose texts are otherwise harmless, so only the missing sex or smoker status
    // can cause the refusal.
    const auto withSex = [](const char* sex, const char* smoker) {
        ModelPoint point = pointOf("P", "", 1, 1, 0);
        point.sex = sex;
        point.smokerStat = smoker;
        return point;
    };
    // Rows are counted with the header as row 1, so the second point is row 3, in RPT as well
    // despite its NUMLINES line. The first offending row is named: points two and three both lack
    // SEX in the first case, and row 3 is reported. In the second case the blank comes before the
    // row that has a value, so the writer cannot decide from the earlier rows alone. A lone
    // carriage return counts as a line break too.
    const struct {
        QList<ModelPoint> points;
        Format format;
        const char* error;
    } cases[] = {
        {{withSex("F", "N"), withSex("", "N"), withSex("", "S")}, Format::Csv,
         "Row 3 has no SEX while other rows have one, so the file could not be read back."},
        {{withSex("", "N"), withSex("M", "N")}, Format::Rpt,
         "Row 2 has no SEX while other rows have one, so the file could not be read back."},
        {{withSex("F", "N"), withSex("F", "N"), withSex("M", "")}, Format::Csv,
         "Row 4 has no SMOKER_STAT while other rows have one, so the file could not be read "
         "back."},
        {{pointOf("P1", "", 1, 1, 0), pointOf("A\n\nB", "", 1, 1, 0)}, Format::Rpt,
         "Row 3: POL_NUMBER holds a line break, which the RPT layout cannot keep."},
        {{pointOf("P1", "x\n  y", 1, 1, 0)}, Format::Rpt,
         "Row 2: UW_CLASS holds a line break, which the RPT layout cannot keep."},
        {{pointOf("P1", "x\ry", 1, 1, 0)}, Format::Rpt,
         "Row 2: UW_CLASS holds a line break, which the RPT layout cannot keep."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const Outcome<QByteArray> bytes = c.format == Format::Csv
                                              ? ModelPointFile::toCsv(c.points)
                                              : ModelPointFile::toRpt(c.points);
        EXPECT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error, c.error);
    }

    // The CSV form keeps line breaks inside quoted cells.
    const QList<ModelPoint> broken = {pointOf("A\n\nB", "x\n  y", 1, 1, 0)};
    const Outcome<ModelPointFile> back = ModelPointFile::parse(written(broken), Format::Csv, "out");
    ASSERT_TRUE(back.ok()) << back.error.toStdString();
    EXPECT_EQ(back.value->points.at(0).polNumber, "A\n\nB");
}
