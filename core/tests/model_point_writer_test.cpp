#include "core/model_point_file.h"
#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

constexpr char kHeader[] = "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SEX,SMOKER_STAT,UW_CLASS,SUM_ASSURED,"
                           "ANNUAL_PREM,DURATIONIF_M,FUND_VALUE,INIT_POLS,MORT_MULT";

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

} // namespace

TEST(ModelPointWriter, NoPointsGiveTheHeaderAlone) {
    EXPECT_EQ(ModelPointFile::toCsv({}), QByteArray(kHeader) + "\n");
    EXPECT_EQ(ModelPointFile::toRpt({}), "NUMLINES,0\n!" + QByteArray(kHeader) + "\n");
}

TEST(ModelPointWriter, WritesAmountsAsCentsOrInFullPrecision) {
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
        const QByteArray csv =
            ModelPointFile::toCsv({pointOf("P1", "STD", c.sumAssured, c.initPols, c.mortMult)});
        EXPECT_EQ(csv, QByteArray(kHeader) + "\n" + c.line + "\n");
    }
}

TEST(ModelPointWriter, QuotesTextsThatWouldBreakTheLine) {
    const QByteArray csv = ModelPointFile::toCsv(
        {pointOf("A,1", "say \"hi\"", 1, 1, 0), pointOf("two\nlines", " pad", 1, 1, 0)});
    EXPECT_EQ(csv, QByteArray(kHeader) + "\n" +
                       "7,\"A,1\",45,F,N,\"say \"\"hi\"\"\",1.00,1234.50,13,0.30,1,\n"
                       "7,\"two\nlines\",45,F,N,\" pad\",1.00,1234.50,13,0.30,1,\n");
}

TEST(ModelPointWriter, RptMarksTheHeaderAndEveryDataLine) {
    const QByteArray rpt =
        ModelPointFile::toRpt({pointOf("P1", "", 100000, 1, 0), pointOf("P2", "", 5, 2, 0)});
    EXPECT_EQ(rpt, "NUMLINES,2\n!" + QByteArray(kHeader) + "\n" +
                       "*,7,P1,45,F,N,,100000.00,1234.50,13,0.30,1,\n"
                       "*,7,P2,45,F,N,,5.00,1234.50,13,0.30,2,\n");
}

TEST(ModelPointWriter, BothWritersReadBackAsTheSamePoints) {
    QList<ModelPoint> points = {
        pointOf("P1", "STD", 100000, 1, 0), pointOf("P,2 \"quoted\"", "a,b", 0.125, 2.5, 1.0 / 3),
        pointOf("ünï", "", 1e22, 1e-5, 50),
        pointOf("P4", "", 1e300, 1, 0), // whole cents, written with all 301 digits
    };
    points[3].fundValue = 1.5e306;
    points[1].sex = "M";
    points[1].smokerStat = "S";
    points[1].spCode = -3;
    points[2].fundValue = 0;
    points[2].durationIfM = 0;

    for (const auto format : {ModelPointFile::Format::Csv, ModelPointFile::Format::Rpt}) {
        const QByteArray bytes = format == ModelPointFile::Format::Csv
                                     ? ModelPointFile::toCsv(points)
                                     : ModelPointFile::toRpt(points);
        const Outcome<ModelPointFile> back = ModelPointFile::parse(bytes, format, "out");
        ASSERT_TRUE(back.ok()) << back.error.toStdString();
        EXPECT_EQ(back.value->points, points) << bytes.toStdString();
        EXPECT_EQ(back.value->presentFields, allMpFields());
    }
    EXPECT_TRUE(ModelPointFile::toCsv(points).contains(
        ",P4,45,F,N,," + QByteArray::number(1e300, 'f', 2) + ",1234.50,13," +
        QByteArray::number(1.5e306, 'f', 2) + ",1,\n"));
}
