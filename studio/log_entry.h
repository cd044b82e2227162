#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace kivo::studio {

// One captured log message.
struct LogEntry {
    QDateTime time;          // local time at which the handler received it
    QtMsgType level = QtInfoMsg;
    QString category;        // empty for none and for Qt's "default" category
    QString message;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

} // namespace kivo::studio
