/*
 * Builds, from one list of the study row's members, the two tables that readers and writers of
 * rows use. Each member is described at compile time by a path of member pointers, which is turned
 * into a pair of plain accessor functions. One table keeps every member whole for JSON; the other
 * splits pairs and bands into flat columns. Both are built on first use and then shared unchanged.
 */
#include "analysis/study_row_columns.h"

#include "analysis/band_json.h"

#include <cstdlib>
#include <type_traits>

namespace kivo::analysis {

namespace {

using kivo::engine::Band;
using kivo::engine::kBandLevels;

// A value reached from a row through `Path...`, one member pointer per step.
template <auto... Path> struct At {};

// Follows the path one step per recursion: for the members peakLapseWindow and first it yields
// object.peakLapseWindow.first. The deduced auto& keeps the constness of the object, so one
// function serves both reading and writing.
template <auto First, auto... Rest> constexpr auto& reach(auto& object) {
    if constexpr (sizeof...(Rest) == 0)
        return object.*First;
    else
        return reach<Rest...>(object.*First);
}

// T is the type found at the end of the path, worked out without a row being created. The lambdas
// capture nothing, since the path is part of their type, and so convert to the plain function
// pointers that RowField stores.
template <auto... Path> auto fieldAt(At<Path...>) {
    using T = std::remove_reference_t<decltype(reach<Path...>(std::declval<StudyRow&>()))>;
    return RowField<T>{[](StudyRow& row) -> T& { return reach<Path...>(row); },
                       [](const StudyRow& row) -> const T& { return reach<Path...>(row); }};
}

// Every member of the row, in file order: where it lives, its JSON key, its column name and
// whether it is a per-year series.
template <typename Visit> void forEachMember(Visit&& visit) {
    // The order of these calls is the order of both tables. The per-year members come last, so
    // inForceFraction stands here after the lapse values although StudyRow declares it earlier.
    // Each call passes a differently typed path, so the visitor must be generic.
    visit(At<&StudyRow::product>{}, "product", "product", false);
    visit(At<&StudyRow::policyId>{}, "policyId", "policy_id", false);
    visit(At<&StudyRow::scenario>{}, "scenario", "scenario", false);
    visit(At<&StudyRow::stresses>{}, "stresses", "stresses", false);
    visit(At<&StudyRow::spCode>{}, "spCode", "sp_code", false);
    visit(At<&StudyRow::issueAge>{}, "issueAge", "issue_age", false);
    visit(At<&StudyRow::yearsInForce>{}, "yearsInForce", "years_in_force", false);
    visit(At<&StudyRow::faceAmount>{}, "faceAmount", "face_amount", false);
    visit(At<&StudyRow::annualPremium>{}, "annualPremium", "annual_premium", false);
    visit(At<&StudyRow::fundValue>{}, "fundValue", "fund_value", false);
    visit(At<&StudyRow::policyCount>{}, "policyCount", "policy_count", false);
    visit(At<&StudyRow::experienceMultiplier>{}, "experienceMultiplier", "experience_multiplier",
          false);
    visit(At<&StudyRow::pricingDeviation>{}, "pricingDeviation", "pricing_deviation", false);
    visit(At<&StudyRow::trials>{}, "trials", "trials", false);
    visit(At<&StudyRow::netLevelPremiumAt8>{}, "netLevelPremiumAt8", "net_level_premium_at_8",
          false);
    visit(At<&StudyRow::targetProbability>{}, "targetProbability", "target_probability", false);
    visit(At<&StudyRow::solvedPremium>{}, "solvedPremium", "solved_premium", false);
    visit(At<&StudyRow::probabilityBenefitPaid>{}, "probabilityBenefitPaid",
          "probability_benefit_paid", false);
    visit(At<&StudyRow::earliestLapseYear>{}, "earliestLapseYear", "earliest_lapse_year", false);
    visit(At<&StudyRow::peakLapseWindow>{}, "peakLapseWindow", "peak_lapse", false);
    visit(At<&StudyRow::inForceFraction>{}, "inForceFraction", "in_force_fraction", true);
    visit(At<&StudyRow::fundBand>{}, "fundBand", "fund", true);
    visit(At<&StudyRow::marginBand>{}, "marginBand", "margin", true);
}

// The flat columns of one member: a pair of years gives its two ends, a band its five levels.
template <auto... Path>
void appendColumns(std::vector<RowColumn>& columns, At<Path...> at, const QString& name) {
    using T = typename decltype(fieldAt(at))::Value;
    if constexpr (std::is_same_v<T, std::pair<int, int>>) {
        using Years = std::pair<int, int>;
        // The path is extended by one more step into the pair, so "peak_lapse" gives
        // "peak_lapse_from" and "peak_lapse_to", each an ordinary int column.
        columns.push_back({name + QStringLiteral("_from"), fieldAt(At<Path..., &Years::first>{})});
        columns.push_back({name + QStringLiteral("_to"), fieldAt(At<Path..., &Years::second>{})});
    } else if constexpr (std::is_same_v<T, Band>) {
        // The level's member pointer is a template argument and needs a constant index, which an
        // ordinary loop cannot give; the index sequence supplies it. The fold over the comma
        // operator runs left to right, so the columns follow the order of kBandLevels.
        [&]<std::size_t... L>(std::index_sequence<L...>) {
            (columns.push_back({name + QLatin1Char('_') + bandLevelKey(kBandLevels[L].level),
                                fieldAt(At<Path..., kBandLevels[L].values>{})}),
             ...);
        }
        (std::make_index_sequence<kBandLevels.size()>{});
    } else {
        columns.push_back({name, fieldAt(at)});
    }
}

} // namespace

const std::vector<RowMember>& rowMembers() {
    // Initialised once, on the first call, even when several threads arrive together; the returned
    // reference stays valid until the program ends.
    static const std::vector<RowMember> members = [] {
        std::vector<RowMember> made;
        forEachMember([&made](auto at, const char* key, const char* name, bool series) {
            made.push_back(
                {QString::fromLatin1(key), QString::fromLatin1(name), series, fieldAt(at)});
        });
        return made;
    }();
    return members;
}

const std::vector<RowColumn>& rowColumns() {
    static const std::vector<RowColumn> columns = [] {
        std::vector<RowColumn> made;
        // The JSON key and the series flag are not needed for columns. The 23 members become 32
        // columns: 20 taken as they are, 2 from the pair of years and 10 from the two bands.
        forEachMember([&made](auto at, const char*, const char* name, bool) {
            appendColumns(made, at, QString::fromLatin1(name));
        });
        return made;
    }();
    return columns;
}

const RowColumn& rowColumn(const QString& name) {
    // A linear search by exact, case-sensitive name. The result refers into the static list, so a
    // caller may keep its address and should do so rather than search again for every row.
    for (const RowColumn& column : rowColumns()) {
        if (column.name == name)
            return column;
    }
    std::abort(); // a name missing from the list is a fault of the program, never of its input
}

} // namespace kivo::analysis
