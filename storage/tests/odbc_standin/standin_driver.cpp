// The ODBC entry points of the stand-in SQL Server driver. The unixODBC driver manager loads
// this library from a connection string's DRIVER= path and calls these functions; the SQL
// semantics live in StandinSession.

#include "storage/tests/odbc_standin/standin_session.h"

#include <sql.h>
#include <sqlext.h>

#include <QByteArray>

#include <cstring>
#include <memory>

// The driver manager looks the entry points up by their plain names, so they need C linkage.
// Default visibility keeps them exported even if the library is built with hidden symbols.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using kivo::storage::testing::StandinDiagnostic;
using kivo::storage::testing::StandinResult;
using kivo::storage::testing::StandinSession;

enum class HandleKind { Environment, Connection, Statement };

// Common base of what the ODBC handles point to. Handles travel as void* and handleOf() casts them
// straight to Handle*, so Handle must stay the first base of each derived type. There is no
// virtual destructor, so an object has to be deleted through its concrete type, as SQLFreeHandle
// does.
struct Handle {
    explicit Handle(HandleKind k) : kind(k) {}
    HandleKind kind;
    // Filled by post() or copied from a session result. ODBC counts records from 1, so record n is
    // element n - 1.
    QList<StandinDiagnostic> diagnostics;
};

struct Environment : Handle {
    Environment() : Handle(HandleKind::Environment) {}
};

// The session exists only between a successful SQLDriverConnect and a successful SQLDisconnect; a
// null pointer means not connected.
struct Connection : Handle {
    Connection() : Handle(HandleKind::Connection) {}
    std::unique_ptr<StandinSession> session;
    // Kept here as well as in the session, because the application may set the mode before it
    // connects.
    bool autocommit = true;
};

// One bound parameter. The pointers refer to the application's arrays, which are read in
// SQLExecDirect and not when binding, so they must stay valid until then.
struct Binding {
    SQLSMALLINT cType = 0;
    SQLPOINTER buffer = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* indicators = nullptr;
};

struct Statement : Handle {
    explicit Statement(Connection* c) : Handle(HandleKind::Statement), connection(c) {}
    Connection* connection; // not owned
    // Keyed by parameter number, starting at 1. Executing does not clear the map, so the same
    // bindings serve repeated executions with new buffer contents.
    QMap<int, Binding> bindings;
    // Number of elements in each bound array, and so the number of parameter rows that one
    // execution sends.
    SQLULEN paramsetSize = 1;
    SQLUSMALLINT* paramStatus = nullptr;
    StandinResult result;
    int fetched = -1; // index of the current row of the result
};

Handle* handleOf(SQLHANDLE handle) {
    return static_cast<Handle*>(handle);
}

// Records a diagnostic and passes the return code through, so that an entry point can do both in
// one return statement. The handle must not be null.
SQLRETURN post(Handle* handle, const StandinDiagnostic& diagnostic, SQLRETURN code = SQL_ERROR) {
    handle->diagnostics.append(diagnostic);
    return code;
}

// Error leaves the switch and shares the final return. With no default label, compilers can warn
// when a new code is not handled.
SQLRETURN returnCode(StandinResult::Code code) {
    switch (code) {
    case StandinResult::Code::Success:
        return SQL_SUCCESS;
    case StandinResult::Code::SuccessWithInfo:
        return SQL_SUCCESS_WITH_INFO;
    case StandinResult::Code::NoData:
        return SQL_NO_DATA;
    case StandinResult::Code::Error:
        break;
    }
    return SQL_ERROR;
}

// Copies text into an ODBC output buffer, always zero-terminated; true when it was cut.
bool copyOut(const QByteArray& bytes, SQLCHAR* buffer, SQLLEN capacity) {
    // With no room for even the terminator nothing is written, and the text counts as cut unless
    // it was empty.
    if (buffer == nullptr || capacity <= 0)
        return !bytes.isEmpty();
    // One byte is kept for the terminator: "HELLO" with capacity 4 gives "HEL" plus zero and
    // returns true, while capacity 6 holds it all and returns false.
    const SQLLEN count = std::min<SQLLEN>(bytes.size(), capacity - 1);
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(count));
    buffer[count] = 0;
    return count < bytes.size();
}

// Distance in bytes between neighbouring elements of a bound array. Fixed-size C types have their
// own size whatever bufferLength says; for character data bufferLength is the width of each slot.
std::size_t elementSize(const Binding& binding) {
    switch (binding.cType) {
    case SQL_C_SBIGINT:
        return sizeof(qint64);
    case SQL_C_DOUBLE:
        return sizeof(double);
    case SQL_C_BIT:
        return 1;
    default:
        return static_cast<std::size_t>(binding.bufferLength);
    }
}

// Element `row` of a column-wise bound parameter as a value the session understands.
QVariant parameterValue(const Binding& binding, SQLULEN row) {
    // Without an indicator array no element can be NULL, and character data is taken to be
    // zero-terminated.
    const SQLLEN indicator = binding.indicators ? binding.indicators[row] : SQL_NTS;
    if (indicator == SQL_NULL_DATA)
        return {};
    // Slots are addressed by width, not by text length: row 2 of a 10-byte character array starts
    // at byte 20.
    const char* element = static_cast<const char*>(binding.buffer) + row * elementSize(binding);
    switch (binding.cType) {
    case SQL_C_SBIGINT: {
        qint64 value;
        // Copying the bytes avoids depending on the alignment of the application's buffer.
        std::memcpy(&value, element, sizeof(value));
        return QVariant(qlonglong(value));
    }
    case SQL_C_DOUBLE: {
        double value;
        std::memcpy(&value, element, sizeof(value));
        return QVariant(value);
    }
    case SQL_C_BIT:
        return QVariant(*element != 0);
    default:
        // An explicit length means the slot needs no terminator; strlen is used only for SQL_NTS.
        return QString::fromUtf8(element, indicator == SQL_NTS ? qsizetype(std::strlen(element))
                                                               : qsizetype(indicator));
    }
}

} // namespace

// Creates the object behind a handle and returns it as void*. For a statement, input is the
// connection, which is stored without ownership and so has to outlive the statement. For an
// unsupported type the diagnostic goes to the input handle, since there is no new handle to carry
// it.
STANDIN_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input,
                                                SQLHANDLE* output) {
    if (output == nullptr)
        return SQL_ERROR;
    switch (type) {
    case SQL_HANDLE_ENV:
        *output = new Environment();
        return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
        *output = new Connection();
        return SQL_SUCCESS;
    case SQL_HANDLE_STMT:
        *output = new Statement(static_cast<Connection*>(input));
        return SQL_SUCCESS;
    default:
        *output = SQL_NULL_HANDLE;
        return post(handleOf(input),
                    {"HY092", "Only environment, connection and statement handles."});
    }
}

// The type argument selects the concrete class for delete and must match the one used at
// allocation, because Handle has no virtual destructor. Deleting a Connection also destroys its
// session through the unique_ptr.
STANDIN_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    switch (type) {
    case SQL_HANDLE_ENV:
        delete static_cast<Environment*>(handle);
        return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
        delete static_cast<Connection*>(handle);
        return SQL_SUCCESS;
    case SQL_HANDLE_STMT:
        delete static_cast<Statement*>(handle);
        return SQL_SUCCESS;
    default:
        return SQL_ERROR;
    }
}

// Builds a session from the connection string and lets it accept or refuse. The session is held
// locally and stored in the connection only after it has accepted, so a refused attempt leaves the
// connection as it was, apart from its diagnostics.
STANDIN_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC handle, SQLHWND, SQLCHAR* in,
                                                  SQLSMALLINT inLength, SQLCHAR* out,
                                                  SQLSMALLINT outCapacity, SQLSMALLINT* outLength,
                                                  SQLUSMALLINT) {
    auto* connection = static_cast<Connection*>(handle);
    connection->diagnostics.clear();
    const char* text = reinterpret_cast<const char*>(in);
    const QString connectionString = QString::fromUtf8(
        text, inLength == SQL_NTS ? qsizetype(std::strlen(text)) : qsizetype(inLength));
    auto session = std::make_unique<StandinSession>(connectionString);
    if (const auto refused = session->connect())
        return post(connection, *refused);
    const QByteArray completed = session->completedConnectionString().toUtf8();
    copyOut(completed, out, outCapacity);
    // Reports the full length even if copyOut had to cut the text, which lets the caller see that
    // its buffer was too small.
    if (outLength)
        *outLength = static_cast<SQLSMALLINT>(completed.size());
    // Applies a mode chosen before connecting. It comes after connect(), so the journal shows
    // CONNECT ahead of any autocommit change.
    session->setAutocommit(connection->autocommit);
    connection->session = std::move(session);
    return SQL_SUCCESS;
}

STANDIN_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle) {
    auto* connection = static_cast<Connection*>(handle);
    connection->diagnostics.clear();
    if (connection->session) {
        // The session refuses while a transaction is open. It is kept in that case, so the caller
        // can commit or roll back and then disconnect again.
        if (const auto refused = connection->session->disconnect())
            return post(connection, *refused);
    }
    connection->session.reset();
    return SQL_SUCCESS;
}

// Only autocommit has an effect; other attributes are accepted and ignored, so that an
// application's usual setup calls succeed.
STANDIN_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute,
                                                   SQLPOINTER value, SQLINTEGER) {
    auto* connection = static_cast<Connection*>(handle);
    connection->diagnostics.clear();
    if (attribute != SQL_ATTR_AUTOCOMMIT)
        return SQL_SUCCESS;
    // ODBC passes integer attributes inside the pointer argument itself, so the pointer is
    // converted and not dereferenced.
    const bool autocommit = reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_ON;
    if (connection->session) {
        if (const auto refused = connection->session->setAutocommit(autocommit))
            return post(connection, *refused);
    }
    // Stored only after the session has agreed, so a refusal leaves both sides with the old mode.
    connection->autocommit = autocommit;
    return SQL_SUCCESS;
}

// Sets up array binding for SQLExecDirect: the number of parameter rows and where to report their
// status. Attributes not listed are accepted without effect.
STANDIN_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute,
                                                SQLPOINTER value, SQLINTEGER) {
    auto* statement = static_cast<Statement*>(handle);
    switch (attribute) {
    case SQL_ATTR_PARAM_BIND_TYPE:
        // parameterValue() computes addresses for separate arrays per parameter, so a row-wise
        // layout has to be refused here.
        if (reinterpret_cast<SQLULEN>(value) != SQL_PARAM_BIND_BY_COLUMN)
            return post(statement, {"HYC00", "Only column-wise parameter binding is supported."});
        return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
        statement->paramsetSize = reinterpret_cast<SQLULEN>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
        // SQLExecDirect writes one entry per parameter row through this pointer, so the array
        // needs at least paramsetSize elements.
        statement->paramStatus = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
    default:
        return SQL_SUCCESS;
    }
}

// Remembers where a parameter's data will be found; no data is read yet. The SQL type, column size
// and digits are ignored, because the session converts by the type of the target column.
STANDIN_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number,
                                                  SQLSMALLINT direction, SQLSMALLINT cType,
                                                  SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                                  SQLPOINTER buffer, SQLLEN bufferLength,
                                                  SQLLEN* indicators) {
    auto* statement = static_cast<Statement*>(handle);
    statement->diagnostics.clear();
    if (direction != SQL_PARAM_INPUT)
        return post(statement, {"HY105", "Invalid parameter type"});
    // These are the C types that elementSize() and parameterValue() can handle; a new one has to
    // be added in all three places.
    if (cType != SQL_C_CHAR && cType != SQL_C_SBIGINT && cType != SQL_C_DOUBLE &&
        cType != SQL_C_BIT)
        return post(statement, {"HY003", "Program type out of range"});
    // Binding a number again replaces its earlier binding.
    statement->bindings.insert(number, {cType, buffer, bufferLength, indicators});
    return SQL_SUCCESS;
}

// Turns the bound arrays into rows of values, lets the session execute the SQL with them, and
// keeps the result for SQLNumResultCols, SQLFetch and SQLGetData. The connection must have a
// session.
STANDIN_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
    auto* statement = static_cast<Statement*>(handle);
    statement->diagnostics.clear();
    // Cleared before the first check, so a call that fails early does not leave the previous
    // statement's rows to be fetched.
    statement->result = {};
    statement->fetched = -1;
    if (!statement->connection || !statement->connection->session)
        return post(statement, {"08003", "Connection not open"});
    const char* bytes = reinterpret_cast<const char*>(text);
    const QString sql =
        QString::fromUtf8(bytes, length == SQL_NTS ? qsizetype(std::strlen(bytes)) : length);

    QList<QList<QVariant>> parameterRows;
    // Without bindings parameterRows stays empty, whatever paramsetSize is.
    if (!statement->bindings.isEmpty()) {
        // Columns become rows here: two bindings and a paramsetSize of 3 give three lists of two
        // values each.
        for (SQLULEN row = 0; row < statement->paramsetSize; ++row) {
            QList<QVariant> values;
            for (int number = 1; number <= statement->bindings.size(); ++number) {
                // Parameter numbers must run from 1 without gaps. With only 1 and 3 bound the size
                // is 2, number 2 is not found, and the call fails before the session sees the
                // statement.
                if (!statement->bindings.contains(number))
                    return post(statement, {"07002", "COUNT field incorrect or syntax error"});
                values.append(parameterValue(statement->bindings[number], row));
            }
            parameterRows.append(values);
        }
    }
    statement->result = statement->connection->session->execute(sql, parameterRows);
    // SQLGetDiagRec reads from the handle, so the session's messages are copied there, also when
    // only some rows failed.
    statement->diagnostics = statement->result.diagnostics;
    if (statement->paramStatus) {
        for (qsizetype row = 0; row < parameterRows.size(); ++row) {
            // rowFailed can be shorter than the parameter rows, for example when the SQL did not
            // parse and no row was tried. The outcome of the whole statement then applies to each
            // such row.
            const bool failed = row < statement->result.rowFailed.size()
                                    ? statement->result.rowFailed[row]
                                    : statement->result.code == StandinResult::Code::Error;
            statement->paramStatus[row] = failed ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS;
        }
    }
    return returnCode(statement->result.code);
}

// Zero columns tells the caller that the statement has no result set to fetch.
STANDIN_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
    auto* statement = static_cast<Statement*>(handle);
    if (count)
        *count = static_cast<SQLSMALLINT>(statement->result.columns.size());
    return SQL_SUCCESS;
}

// Moves to the next row; fetched starts at -1, so the first call lands on row 0. With two rows the
// third call finds 1 + 1 >= 2 and returns SQL_NO_DATA, leaving the position on the last row.
STANDIN_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
    auto* statement = static_cast<Statement*>(handle);
    if (statement->result.columns.isEmpty())
        return post(statement, {"24000", "Invalid cursor state"});
    if (statement->fetched + 1 >= statement->result.rows.size())
        return SQL_NO_DATA;
    ++statement->fetched;
    return SQL_SUCCESS;
}

// Returns one column of the current row as UTF-8 text, the only target type offered. SQLFetch must
// have succeeded first, and columns count from 1.
STANDIN_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT cType,
                                            SQLPOINTER target, SQLLEN capacity, SQLLEN* indicator) {
    auto* statement = static_cast<Statement*>(handle);
    statement->diagnostics.clear();
    if (statement->fetched < 0 || column < 1 || column > statement->result.columns.size())
        return post(statement, {"07009", "Invalid descriptor index"});
    if (cType != SQL_C_CHAR)
        return post(statement, {"HY003", "Program type out of range"});
    const QVariant value = statement->result.rows[statement->fetched][column - 1];
    // NULL is reported through the indicator alone; the target buffer is left untouched.
    if (value.isNull()) {
        if (indicator)
            *indicator = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    const QByteArray bytes = value.toString().toUtf8();
    // Holds the full byte length, not the number copied: five bytes read into a capacity of 4 give
    // indicator 5, three bytes of text and the 01004 warning.
    if (indicator)
        *indicator = bytes.size();
    if (copyOut(bytes, static_cast<SQLCHAR*>(target), capacity))
        return post(statement, {"01004", "String data, right truncated"}, SQL_SUCCESS_WITH_INFO);
    return SQL_SUCCESS;
}

// Ends the transaction of a connection. Other handle types succeed without doing anything, and any
// completion value except SQL_COMMIT rolls back.
STANDIN_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle,
                                            SQLSMALLINT completion) {
    if (type != SQL_HANDLE_DBC)
        return SQL_SUCCESS;
    auto* connection = static_cast<Connection*>(handle);
    connection->diagnostics.clear();
    if (!connection->session)
        return post(connection, {"08003", "Connection not open"});
    if (const auto error = connection->session->endTransaction(completion == SQL_COMMIT))
        return post(connection, *error);
    return SQL_SUCCESS;
}

// Leaves the diagnostics in place, so a caller can ask for record 1, 2 and so on until
// SQL_NO_DATA.
STANDIN_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record,
                                               SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                               SQLSMALLINT capacity, SQLSMALLINT* length) {
    const Handle* owner = handleOf(handle);
    if (owner == nullptr)
        return SQL_INVALID_HANDLE;
    if (record < 1 || record > owner->diagnostics.size())
        return SQL_NO_DATA;
    const StandinDiagnostic& diagnostic = owner->diagnostics[record - 1];
    // An SQLSTATE has five characters; the sixth byte is for the terminator.
    copyOut(diagnostic.state.toLatin1(), state, 6);
    if (native)
        *native = 0;
    const QByteArray text = diagnostic.message.toUtf8();
    if (length)
        *length = static_cast<SQLSMALLINT>(text.size());
    return copyOut(text, message, capacity) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

STANDIN_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record,
                                                 SQLSMALLINT field, SQLPOINTER value,
                                                 SQLSMALLINT capacity, SQLSMALLINT* length) {
    const Handle* owner = handleOf(handle);
    if (owner == nullptr)
        return SQL_INVALID_HANDLE;
    // The count belongs to the handle and not to one record, so it is answered before the record
    // number is checked.
    if (field == SQL_DIAG_NUMBER) {
        *static_cast<SQLINTEGER*>(value) = static_cast<SQLINTEGER>(owner->diagnostics.size());
        return SQL_SUCCESS;
    }
    if (record < 1 || record > owner->diagnostics.size())
        return SQL_NO_DATA;
    const StandinDiagnostic& diagnostic = owner->diagnostics[record - 1];
    switch (field) {
    case SQL_DIAG_ROW_NUMBER:
        *static_cast<SQLLEN*>(value) = SQL_ROW_NUMBER_UNKNOWN;
        return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
        *static_cast<SQLINTEGER*>(value) = SQL_COLUMN_NUMBER_UNKNOWN;
        return SQL_SUCCESS;
    case SQL_DIAG_NATIVE:
        *static_cast<SQLINTEGER*>(value) = 0;
        return SQL_SUCCESS;
    // Both text fields share the copying and the truncation result; the length is again that of
    // the uncut text.
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_MESSAGE_TEXT: {
        const QByteArray text =
            field == SQL_DIAG_SQLSTATE ? diagnostic.state.toLatin1() : diagnostic.message.toUtf8();
        if (length)
            *length = static_cast<SQLSMALLINT>(text.size());
        return copyOut(text, static_cast<SQLCHAR*>(value), capacity) ? SQL_SUCCESS_WITH_INFO
                                                                     : SQL_SUCCESS;
    }
    default:
        return SQL_ERROR;
    }
}
