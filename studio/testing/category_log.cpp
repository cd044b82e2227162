/*
 * Routes Qt's process-wide message handler into a mutex-guarded list, keeping the messages whose
 * category equals the one chosen at construction; the destructor reinstalls the handler that was
 * there before.
 */
#include "studio/testing/category_log.h"

#include <QMutex>

namespace kivo::studio::test {

namespace {

QMutex mutex;
QString captured;
QStringList capturedLines;

void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    const QMutexLocker lock(&mutex);
    if (QLatin1String(context.category) == captured)
        capturedLines.append(message);
}

} // namespace

CategoryLog::CategoryLog(const char* category) {
    {
        const QMutexLocker lock(&mutex);
        captured = QString::fromLatin1(category);
        capturedLines.clear();
    }
    // Installed last, so the first message it receives already meets the new category and an empty
    // list.
    previous_ = qInstallMessageHandler(&capture);
}

CategoryLog::~CategoryLog() {
    qInstallMessageHandler(previous_);
}

QStringList CategoryLog::lines() const {
    const QMutexLocker lock(&mutex);
    return capturedLines;
}

} // namespace kivo::studio::test
