#pragma once

#include "engine/adequacy.h"
#include "engine/mortality_curve.h"
#include "engine/percentile_band.h"
#include "engine/policy_terms.h"
#include "engine/scenario_set.h"
#include "engine/solvency.h"
#include "engine/trial_projection.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The simulations written out step by step, one trial after another, on one thread, with no
// lanes, selection or shared helper of the engine: the oracle the fast kernels must equal bit for
// bit. Only the generator and the normal quantile (each tested on its own) are borrowed.
namespace kivo::engine::testing {

// min(rates, years), cut at the first rate of 1 or more.
std::size_t referenceHorizon(const MortalityCurve& curve, std::size_t years);

// The account recursion of one trial over the horizon of the curve and `returns`.
TrialProjection referenceProjection(const MortalityCurve& curve, std::span<const double> returns,
                                    const PolicyTerms& terms);

// Lapses and policies in force by year, counted trial by trial.
AdequacyResult referenceAdequacy(const MortalityCurve& curve, const ScenarioSet& scenarios,
                                 const PolicyTerms& terms);

// Trials that do not lapse in the first `policyYear` years.
unsigned referenceCountInForce(const MortalityCurve& curve, const ScenarioSet& scenarios,
                               const PolicyTerms& terms, int policyYear);

// Each year's column fully sorted, then interpolated between order statistics.
Band referenceBand(const std::vector<double>& paths, std::size_t trials, std::size_t years);

// Paths kept and bands computed.
SolvencyResult referenceSolvency(const MortalityCurve& charges, const MortalityCurve& experience,
                                 const ScenarioSet& scenarios, const PolicyTerms& terms,
                                 const ComorbidityUncertainty& comorbidity);

// The bit patterns of `values`, so that results holding NaN compare too.
std::vector<std::uint64_t> bitsOf(const std::vector<double>& values);

} // namespace kivo::engine::testing
