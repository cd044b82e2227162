#pragma once

#include "analysis/study_object_resolver.h"
#include "analysis/study_point.h"
#include "core/outcome.h"

#include <QList>
#include <QString>

namespace kivo::analysis {

// The study points of one product: its model point file's points, selected by "spCodes", each
// with the multiplier and pricing deviation that apply to it. `planRel` is the run plan's
// project-relative path, named when the product is not in the project.
Outcome<QList<StudyPoint>> resolveProductPoints(Resolver& resolver, const QString& product,
                                                const QString& planRel);

} // namespace kivo::analysis
