/*
 * Pins the accepted column names of model point fields and the defaults of a fresh record. A
 * field's enumeration value, its place in the field list and its place in the header line must
 * agree, so reordering or adding fields fails here first.
 */
#include "core/model_point.h"
#include "core/model_point_field.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace kivo;

TEST(ModelPointField, CanonicalNamesInEnumerationOrderMakeTheWriterHeader) {
    const QList<MpField> fields = allMpFields();
    ASSERT_EQ(fields.size(), 12);
    QStringList names;
    for (qsizetype k = 0; k < fields.size(); ++k) {
        EXPECT_EQ(int(fields[k]), k);
        EXPECT_EQ(aliases(fields[k]).first(), canonicalName(fields[k]));
        names.append(canonicalName(fields[k]));
    }
    EXPECT_EQ(names.join(u','),
              "SPCODE,POL_NUMBER,AGE_AT_ENTRY,SEX,SMOKER_STAT,UW_CLASS,"
              "SUM_ASSURED,ANNUAL_PREM,DURATIONIF_M,FUND_VALUE,INIT_POLS,MORT_MULT");
    EXPECT_EQ(canonicalName(MpField::DurationIfM), "DURATIONIF_M");
}

TEST(ModelPointField, AcceptedNamesFollowTheTable) {
    EXPECT_EQ(aliases(MpField::SpCode), QStringList({"SPCODE", "SP_CODE", "spcode"}));
    EXPECT_EQ(aliases(MpField::AgeAtEntry),
              QStringList({"AGE_AT_ENTRY", "ISSUE_AGE", "ISSUEAGE", "ENTRY_AGE"}));
    EXPECT_EQ(aliases(MpField::FundValue), QStringList({"FUND_VALUE", "ACCOUNT_VALUE", "AV"}));
    EXPECT_EQ(aliases(MpField::MortMult),
              QStringList({"MORT_MULT", "COMORBIDITY_FACTOR", "MORT_FACTOR"}));
}

TEST(ModelPointField, UnknownValuesHaveNoNames) {
    // The 12 fields are numbered 0 to 11, so 12 is the first value past the end. Such values must
    // give empty results, not an out-of-range lookup.
    for (const int value : {-1, 12, 99}) {
        EXPECT_TRUE(canonicalName(static_cast<MpField>(value)).isEmpty());
        EXPECT_TRUE(aliases(static_cast<MpField>(value)).isEmpty());
    }
}

TEST(ModelPoint, FreshRecordStandsForOnePolicy) {
    const ModelPoint point;
    // These defaults reach the caller when a file lacks an optional column, which is why the
    // policy count starts at 1 and not 0.
    EXPECT_EQ(point.initPols, 1.0);
    EXPECT_EQ(point.spCode, 0);
    EXPECT_EQ(point.ageAtEntry, 0);
    EXPECT_EQ(point.durationIfM, 0);
    EXPECT_EQ(point.sumAssured + point.annualPrem + point.fundValue + point.mortMult, 0.0);
    EXPECT_TRUE(point.polNumber.isEmpty() && point.sex.isEmpty() && point.smokerStat.isEmpty() &&
                point.uwClass.isEmpty());
}
