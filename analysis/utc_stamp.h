#pragma once

#include <QDateTime>
#include <QString>

namespace kivo::analysis {

// ISO 8601 in UTC to the whole second with a trailing Z (2024-05-01T10:11:12Z); "" when invalid.
QString utcStamp(const QDateTime& time);

// The inverse of utcStamp; an invalid time for text that is not ISO 8601.
QDateTime parseUtcStamp(const QString& text);

} // namespace kivo::analysis
