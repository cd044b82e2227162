#pragma once

#include <QString>

#include <duckdb.h>

namespace kivo::storage {

class DuckSession;

// An appender on one table of a session, destroyed when it goes out of scope; move-only.
class DuckAppender {
public:
    // Creates the appender on `table` (no schema); test isValid() before use.
    DuckAppender(DuckSession& session, const QString& table);
    ~DuckAppender();

    DuckAppender(const DuckAppender&) = delete;
    DuckAppender& operator=(const DuckAppender&) = delete;
    DuckAppender(DuckAppender&& other) noexcept;
    DuckAppender& operator=(DuckAppender&& other) noexcept;

    bool isValid() const { return valid_; }
    duckdb_appender handle() const { return appender_; }

    // The appender's last error text; empty when there is none or no appender was made.
    QString errorText() const;

private:
    void close();

    duckdb_appender appender_ = nullptr;
    bool valid_ = false;
};

} // namespace kivo::storage
