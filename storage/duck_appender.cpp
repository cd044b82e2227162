#include "storage/duck_appender.h"

#include "storage/duck_session.h"

namespace kivo::storage {

DuckAppender::DuckAppender(DuckSession& session, const QString& table) {
    valid_ = duckdb_appender_create(session.connection(), nullptr, table.toUtf8().constData(),
                                    &appender_) == DuckDBSuccess;
}

DuckAppender::~DuckAppender() {
    // A failed create may still hand back a handle that holds the error; it is freed the same way.
    if (appender_)
        duckdb_appender_destroy(&appender_);
}

QString DuckAppender::errorText() const {
    if (!appender_)
        return QString();
    const char* text = duckdb_appender_error(appender_);
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace kivo::storage
