#pragma once

#include "analysis/study_object_resolver.h"
#include "core/outcome.h"
#include "engine/mortality_transform.h"
#include "engine/scenario_set.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace kivo::analysis {

// A scenario ready to run: its transforms of the base table, its annual returns (trials by
// years, shocks applied) and the stress lines shown with its results.
struct ResolvedScenario {
    QString name; // as the run plan lists it
    QString description;
    QString economicModel; // "deterministic", "bootstrap" or "paths"
    QString baseTable;     // key of the base table in StudyInputs::mortality
    std::vector<engine::MortalityTransform> transforms;
    engine::ScenarioSet returns;
    // The economic description, one line per transform, then one line per shock.
    QStringList stresses;
    QString appliesTo; // "both", "experience" or "charges"
};

// A scenario read and checked whose bootstrap returns are not drawn yet: its return set has
// their trials and years but holds no return until `drawReturns`, so that a study too large for
// the machine is judged before its largest input exists. Drawing cannot fail: every check of
// the drawing and the shocks has been met.
struct PendingScenario {
    ResolvedScenario scenario;
    std::function<engine::ScenarioSet()> draw; // empty once the returns are in the scenario

    void drawReturns();
};

// Reads one scenario definition and the return table it names, leaving bootstrap returns to be
// drawn; fails as loadScenario does.
Outcome<PendingScenario> readScenario(Resolver& resolver, const QString& name, int trials,
                                      std::uint64_t projectionYears, const QString& context);

// Reads one scenario definition and the return table it names. Only the bootstrap model uses
// `trials`; `context` is the run plan's project-relative path, named when the scenario is
// not in the project. Engine exceptions come back as "<scenario file>: <message>".
Outcome<ResolvedScenario> loadScenario(Resolver& resolver, const QString& name, int trials,
                                       std::uint64_t projectionYears, const QString& context);

} // namespace kivo::analysis
