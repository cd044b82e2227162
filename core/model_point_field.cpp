/*
 * Keeps one table tying each model point field to its accepted column names, and answers every
 * query from it. Name lookups go through findDef, while allMpFields walks the table itself, so the
 * row order is the order callers see.
 */
#include "core/model_point_field.h"

namespace kivo {

namespace {

struct FieldDef {
    MpField field;
    QStringList names; // canonical first
};

// Built once, on first use, and read-only afterwards; the static's initialisation is
// thread-safe, so first calls may come from several threads.
const QList<FieldDef>& defs() {
    // Keep the rows in enum order. Column matching takes the first field that accepts a name, so a
    // name listed under two fields would go to the earlier row.
    static const QList<FieldDef> table = {
        {MpField::SpCode, {"SPCODE", "SP_CODE", "spcode"}},
        {MpField::PolNumber, {"POL_NUMBER", "POLICY_ID", "POLICYID", "POLICY_NO"}},
        {MpField::AgeAtEntry, {"AGE_AT_ENTRY", "ISSUE_AGE", "ISSUEAGE", "ENTRY_AGE"}},
        {MpField::Sex, {"SEX", "GENDER"}},
        {MpField::SmokerStat, {"SMOKER_STAT", "SMOKER", "SMOKER_STATUS"}},
        {MpField::UwClass, {"UW_CLASS", "RISK_CLASS", "RISKCLASS"}},
        {MpField::SumAssured, {"SUM_ASSURED", "FACE_AMT", "FACEAMOUNT", "FACE_AMOUNT"}},
        {MpField::AnnualPrem, {"ANNUAL_PREM", "ANNUALPREMIUM", "ANNUAL_PREMIUM"}},
        {MpField::DurationIfM, {"DURATIONIF_M", "DURATION_M"}},
        {MpField::FundValue, {"FUND_VALUE", "ACCOUNT_VALUE", "AV"}},
        {MpField::InitPols, {"INIT_POLS", "POLICY_COUNT", "NUM_POLS"}},
        {MpField::MortMult, {"MORT_MULT", "COMORBIDITY_FACTOR", "MORT_FACTOR"}},
    };
    return table;
}

// The pointer stays valid for later use because the table is never changed. A value cast from
// outside the enum gives null, which the callers turn into an empty result.
const FieldDef* findDef(MpField field) {
    for (const FieldDef& def : defs()) {
        if (def.field == field) {
            return &def;
        }
    }
    return nullptr;
}

} // namespace

QString canonicalName(MpField field) {
    const FieldDef* def = findDef(field);
    // first() needs a non-empty list, so every row must keep at least one name.
    return def ? def->names.first() : QString();
}

QStringList aliases(MpField field) {
    const FieldDef* def = findDef(field);
    return def ? def->names : QStringList();
}

QList<MpField> allMpFields() {
    QList<MpField> fields;
    for (const FieldDef& def : defs()) {
        fields.append(def.field);
    }
    return fields;
}

} // namespace kivo
