/*
 * Turns a severity into its English label; any value other than Error or Warning reads as Info.
 */
#include "core/problem.h"

namespace kivo {

QString displayName(Problem::Severity severity) {
    switch (severity) {
    case Problem::Severity::Error:
        return QStringLiteral("Error");
    case Problem::Severity::Warning:
        return QStringLiteral("Warning");
    default:
        return QStringLiteral("Info");
    }
}

} // namespace kivo
