#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kivo::studio::test {

// Captures the messages of one logging category, from any thread, while it lives; one at a
// time per process.
class CategoryLog {
public:
    explicit CategoryLog(const char* category);
    ~CategoryLog();
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    // The messages so far, as the log shows them.
    QStringList lines() const;

private:
    QtMessageHandler previous_ = nullptr;
};

} // namespace kivo::studio::test
