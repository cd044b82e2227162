/*
 * Puts a Qt message handler in front of the current one and copies one category's texts into
 * file-level state, because a plain handler function has no object to write to.
 */
#include "studio/editors/tests/support/editor_log.h"

#include <QByteArray>

#include <mutex>

namespace kivo::studio::test {

namespace {

std::mutex mutex;
QStringList recorded;
QtMessageHandler previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "kivo.editors") {
        std::lock_guard lock(mutex);
        recorded << text;
    }
    // The lock's scope has ended, so the replaced handler runs without the mutex held.
    previous(type, context, text);
}

} // namespace

EditorLog::EditorLog() {
    std::lock_guard lock(mutex);
    recorded.clear();
    previous = qInstallMessageHandler(&handle);
}

EditorLog::~EditorLog() {
    qInstallMessageHandler(previous);
}

QStringList EditorLog::lines() const {
    std::lock_guard lock(mutex);
    return recorded;
}

} // namespace kivo::studio::test
