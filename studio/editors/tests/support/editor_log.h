#pragma once

#include <QStringList>
#include <QtGlobal>

namespace kivo::studio::test {

// Records the messages of the "kivo.editors" category while it lives, passing every message
// on to the handler it replaced. One at a time.
class EditorLog {
public:
    EditorLog();
    ~EditorLog();
    EditorLog(const EditorLog&) = delete;
    EditorLog& operator=(const EditorLog&) = delete;

    QStringList lines() const;
};

} // namespace kivo::studio::test
