#include "storage/duck_appender.h"

#include "storage/duck_session.h"

#include <utility>

namespace kivo::storage {

DuckAppender::DuckAppender(DuckSession& session, const QString& table) {
    valid_ = duckdb_appender_create(session.connection(), nullptr, table.toUtf8().constData(),
                                    &appender_) == DuckDBSuccess;
}

DuckAppender::~DuckAppender() {
    close();
}

DuckAppender::DuckAppender(DuckAppender&& other) noexcept
    : appender_(std::exchange(other.appender_, nullptr)),
      valid_(std::exchange(other.valid_, false)) {}

DuckAppender& DuckAppender::operator=(DuckAppender&& other) noexcept {
    if (this != &other) {
        close();
        appender_ = std::exchange(other.appender_, nullptr);
        valid_ = std::exchange(other.valid_, false);
    }
    return *this;
}

void DuckAppender::close() {
    // A failed create may still hand back a handle that holds the error; it is freed the same way.
    if (appender_)
        duckdb_appender_destroy(&appender_);
    appender_ = nullptr;
    valid_ = false;
}

QString DuckAppender::errorText() const {
    if (!appender_)
        return QString();
    const char* text = duckdb_appender_error(appender_);
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace kivo::storage
