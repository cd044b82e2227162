#pragma once

#include "core/outcome.h"

#include <QJsonArray>
#include <QStringList>

namespace kivo::storage {

// One item per rule, "CASE WHEN <the row fails> THEN <label> END", in rule order; a faulty rule
// fails with its number ("rule 2: unique needs columns").
Outcome<QStringList> ruleItems(const QJsonArray& rules);

} // namespace kivo::storage
