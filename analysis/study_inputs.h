#pragma once

#include "analysis/input_scope.h"
#include "analysis/mortality_tables.h"
#include "analysis/scenario_objects.h"
#include "analysis/study_point.h"
#include "core/model_point.h"
#include "core/outcome.h"
#include "core/project_index.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>

namespace kivo::analysis {

// A testing point. When both are given, the policy year wins over the attained age.
struct StudyTarget {
    QString label;          // never empty after resolution
    int attainedAgeEnd = 0; // attained age at the end of the target year; 0 or less: not given
    int policyYear = 0;     // 1-based; 0 or less: not given
};

// Everything one study needs, read from the project and checked; read-only once built and
// shared by every execution thread.
struct StudyInputs {
    QString root;      // the project root exactly as the caller passed it
    QString runPlan;   // the run plan name as passed
    QString runConfig; // the run configuration name as passed
    // For each product of the run plan in its order, the selected model points in file order.
    QList<StudyPoint> points;
    QList<ResolvedScenario> scenarios;           // in run plan order
    QMap<QString, MortalityTableData> mortality; // every base table, by name
    QList<StudyTarget> targets;
    double confidence = 0.9;
    double maxPremium = 250000.0;
    bool solvePremiums = true;
    std::uint64_t projectionYears = 120;
    int trials = 1000;
    int threads = 0; // 0 leaves the choice to execution
    double comorbidityLogSd = 0.0;
    qint64 comorbiditySeed = 1;
    // Project-relative path of every file read -> lower-case hexadecimal SHA-256.
    QMap<QString, QString> inputHashes;
};

// Whole years a point has been in force: its duration in months / 12, rounded toward zero.
int yearsInForce(const ModelPoint& point);

// The projection year at whose end `target` falls for `point` (below 1: already passed).
int targetProjectionYear(const StudyTarget& target, const ModelPoint& point);

// A judgement of resolved inputs whose bootstrap scenarios hold the shape of their returns but
// not yet the returns: the text that ends the resolution, or empty to go on.
using InputsCheck = std::function<QString(const StudyInputs&)>;

// Reads the run configuration, run plan, products, model point files, scenarios and mortality
// tables of a project, checks them, and records the SHA-256 of every file read. The first
// failure ends the call with its message; nothing is logged or written. With
// InputScope::ProjectOnly a file outside the project folder is refused before it is read.
// `beforeReturns`, when given, judges the inputs once everything else is read and checked,
// before the bootstrap returns are drawn.
Outcome<StudyInputs> resolveStudyInputs(const QString& projectRoot, const QString& runPlan,
                                        const QString& runConfig,
                                        InputScope scope = InputScope::Anywhere,
                                        const InputsCheck& beforeReturns = {});

// The same with the objects of a scan the caller already holds; the inputs' root is the index's
// root as it was passed.
Outcome<StudyInputs> resolveStudyInputs(const ProjectIndex& project, const QString& runPlan,
                                        const QString& runConfig,
                                        InputScope scope = InputScope::Anywhere,
                                        const InputsCheck& beforeReturns = {});

} // namespace kivo::analysis
