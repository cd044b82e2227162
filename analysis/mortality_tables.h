#pragma once

#include "analysis/study_object_resolver.h"
#include "core/outcome.h"
#include "engine/mortality_curve.h"

#include <QMap>
#include <QString>

#include <cstddef>
#include <vector>

namespace kivo::analysis {

// A base mortality table as a study uses it: decimal death rates by duration for each
// combination of sex, smoker status and issue age. Read concurrently by execution threads.
struct MortalityTableData {
    QString name;
    // Rate key -> rates for durations 1, 2, 3, ... (element 0 is duration 1), without gaps.
    QMap<QString, std::vector<double>> rates;

    // "sex|smoker|issueAge", with "*" for an empty sex or smoker status.
    static QString key(const QString& sex, const QString& smoker, int issueAge);

    // The curve of one life from issue, at most `years` rates long. The most specific rates
    // win: sex and smoker, then sex alone, then smoker alone, then neither. The engine's
    // constructor checks are not caught here.
    Outcome<engine::MortalityCurve> curve(const QString& sex, const QString& smoker, int issueAge,
                                          std::size_t years) const;
    // The number of rates the curve of that life is cut from; 0 when the table has none.
    std::size_t rateCount(const QString& sex, const QString& smoker, int issueAge) const;

private:
    const std::vector<double>* ratesOf(const QString& sex, const QString& smoker,
                                       int issueAge) const;
};

// Reads a mortality table definition and its rate payload. `context` is the referring
// scenario file's project-relative path, named when the table is not in the project.
Outcome<MortalityTableData> loadMortality(Resolver& resolver, const QString& name,
                                          const QString& context);

} // namespace kivo::analysis
