/*
 * Turns the grid secret in the process environment into bytes, or into an error that tells the
 * operator what to set.
 */
#include "grid/wire/shared_token.h"

#include <QProcessEnvironment>

namespace kivo::grid {

Outcome<QByteArray> tokenFromEnvironment() {
    const QByteArray token =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("KIVO_GRID_TOKEN")).toUtf8();
    // Tested before the length, which an empty token would fail as well, so an unset variable gets
    // the fuller instructions.
    if (token.isEmpty())
        return fail(QStringLiteral("KIVO_GRID_TOKEN is not set. Set the same secret (at least %1 "
                                   "characters) on Studio's machine and on every worker.")
                        .arg(minimumTokenBytes));
    if (token.size() < minimumTokenBytes)
        return fail(QStringLiteral("KIVO_GRID_TOKEN must be at least %1 characters.")
                        .arg(minimumTokenBytes));
    return Outcome<QByteArray>::success(token);
}

} // namespace kivo::grid
