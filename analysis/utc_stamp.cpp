/*
 * Turns times into whole-second UTC text and back, using Qt's ISO format.
 */
#include "analysis/utc_stamp.h"

namespace kivo::analysis {

QString utcStamp(const QDateTime& time) {
    if (!time.isValid())
        return {};
    QDateTime utc = time.toUTC();
    // Cuts the fraction without rounding: 10:11:12.900 becomes 10:11:12.
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

QDateTime parseUtcStamp(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODate);
}

} // namespace kivo::analysis
