/*
 * Simulates a small SQL Server session on top of a store file. execute() parses a statement, loads
 * the store into a working copy if no transaction is open, and lets apply() and insert() change
 * that copy. endTransaction() writes the copy back or drops it, so nothing reaches the file before
 * a commit; in autocommit mode execute() ends the transaction itself. Connection string options
 * choose the store and can provoke failures on connect, on a given row or on commit. Noteworthy
 * events are also written to a journal as they happen, not when they are committed.
 */
#include "storage/tests/odbc_standin/standin_session.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kivo::storage::testing {

namespace {

using Code = StandinResult::Code;

StandinResult failure(const QString& state, const QString& message) {
    StandinResult result;
    result.code = Code::Error;
    result.diagnostics.append({state, message});
    return result;
}

// Keyword=value pairs separated by ";"; a value in braces may hold ";" and "}}" for "}".
QList<std::pair<QString, QString>> parseConnectionString(const QString& text) {
    // The text PWD={a}}b;c};X=1 gives PWD as "a}b;c" and X as "1". Keys are trimmed, values are
    // not, and pairs with an empty key are dropped.
    QList<std::pair<QString, QString>> pairs;
    int i = 0;
    while (i < text.size()) {
        // Text left over without an equals sign ends the parse and is ignored.
        const int equals = text.indexOf('=', i);
        if (equals < 0)
            break;
        const QString key = text.mid(i, equals - i).trimmed();
        QString value;
        i = equals + 1;
        if (i < text.size() && text[i] == '{') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '}') {
                    // A doubled brace stands for one literal brace and has to be tested before a
                    // single one, which closes the value.
                    if (i + 1 < text.size() && text[i + 1] == '}') {
                        value += '}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            // Anything between the closing brace and the next semicolon is skipped.
            const int semicolon = text.indexOf(';', i);
            i = semicolon < 0 ? text.size() : semicolon + 1;
        } else {
            const int semicolon = text.indexOf(';', i);
            const int end = semicolon < 0 ? text.size() : semicolon;
            value = text.mid(i, end - i);
            i = end + 1;
        }
        if (!key.isEmpty())
            pairs.append({key, value});
    }
    return pairs;
}

// Tests prefixes because the type carries its length, as in NVARCHAR(50).
bool isTextType(const QString& type) {
    return type.startsWith("NVARCHAR") || type.startsWith("VARCHAR") || type.startsWith("NCHAR");
}

// The value as the server stores it in a column of `type`, shown as text; or the conversion error.
std::optional<StandinDiagnostic> convert(const QVariant& value, const QString& type,
                                         QVariant* stored) {
    // NULL fits any type here; insert() checks NOT NULL afterwards, when the whole row is filled.
    if (value.isNull()) {
        *stored = QVariant();
        return std::nullopt;
    }
    const bool isNumber = value.typeId() == QMetaType::LongLong ||
                          value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Bool;
    if (isTextType(type)) {
        const QString text = value.toString();
        // Only digits in parentheses count as a limit, so NVARCHAR(MAX) is unlimited. NVARCHAR(3)
        // takes "abc" and refuses "abcd".
        static const QRegularExpression lengthPattern(R"(\((\d+)\))");
        const auto length = lengthPattern.match(type);
        if (length.hasMatch() && text.size() > length.captured(1).toInt())
            return StandinDiagnostic{"22001", "String or binary data would be truncated."};
        *stored = text;
        return std::nullopt;
    }
    // Stays true unless a branch below finds text that does not parse. The types are compared in
    // upper case only.
    bool ok = true;
    if (type == "BIGINT" || type == "INT") {
        const qlonglong number = value.typeId() == QMetaType::QString
                                     ? value.toString().toLongLong(&ok)
                                     : value.toLongLong();
        *stored = QString::number(number);
    } else if (type == "FLOAT") {
        // 17 significant digits are enough to restore any double exactly; 0.1 is therefore stored
        // as 0.10000000000000001.
        const double number = isNumber ? value.toDouble() : value.toString().toDouble(&ok);
        *stored = QString::number(number, 'g', 17);
    } else if (type == "BIT") {
        // Any non-zero number becomes "1", so 0.5 does too, while text has to be exactly "0" or
        // "1".
        const QString text = value.toString();
        ok = isNumber || text == "0" || text == "1";
        *stored = QString(isNumber ? (value.toDouble() != 0 ? "1" : "0") : text);
    } else if (type == "DATETIME2") {
        const QString text = value.toString();
        // Needs the full form with milliseconds, such as 2025-01-31 10:20:30.123; numbers are
        // refused.
        ok = !isNumber && QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss.zzz").isValid();
        if (!ok)
            return StandinDiagnostic{"22007", "Conversion failed when converting date and/or time "
                                              "from character string."};
        *stored = text;
    } else {
        *stored = value.toString();
    }
    // Shared exit for the number and bit branches. The value already written to stored must not be
    // used in this case; insert() discards the whole row.
    if (!ok)
        return StandinDiagnostic{"22018", "Invalid character value for cast"};
    return std::nullopt;
}

QString displayName(const QString& schema, const QString& table) {
    return schema + "." + table;
}

} // namespace

// Options are looked up by upper-case keyword, while keywordOrder_ keeps the original spelling and
// order for the completed string. If a keyword is repeated, the last value wins.
StandinSession::StandinSession(const QString& connectionString) {
    for (const auto& [key, value] : parseConnectionString(connectionString)) {
        options_.insert(key.toUpper(), value);
        keywordOrder_.append(key);
    }
}

// Rebuilds the string in its original order but leaves the password out, so it is not handed back
// to the application.
QString StandinSession::completedConnectionString() const {
    QStringList parts;
    for (const QString& key : keywordOrder_) {
        if (key.toUpper() != "PWD")
            parts.append(key + "=" + options_.value(key.toUpper()));
    }
    return parts.join(';');
}

// Checks the options, the store file and the password. The loaded store serves only these checks
// and is then dropped; execute() loads its own working copy.
std::optional<StandinDiagnostic> StandinSession::connect() {
    if (options_.value("REFUSE") == "1")
        return StandinDiagnostic{"08001", "TCP Provider: Connection refused"};
    if (options_.value("STORE").isEmpty())
        return StandinDiagnostic{"08001", "No store file was named (Store=...)."};
    const auto store = StandinStore::load(options_.value("STORE"));
    if (!store.ok())
        return StandinDiagnostic{"08001", store.error};
    // A store without a password admits any login.
    if (!store.value->password.isEmpty() && options_.value("PWD") != store.value->password)
        return StandinDiagnostic{"28000", "Login failed for user."};
    journal("CONNECT");
    return std::nullopt;
}

std::optional<StandinDiagnostic> StandinSession::setAutocommit(bool on) {
    // Lets a test play a server that cannot leave autocommit mode.
    if (!on && options_.value("NOMANUALCOMMIT") == "1")
        return StandinDiagnostic{"HYC00", "Optional feature not implemented"};
    // Only a real change reaches the journal, so setting the same mode twice adds no line.
    if (on != autocommit_) {
        autocommit_ = on;
        journal(on ? "AUTOCOMMIT ON" : "AUTOCOMMIT OFF");
    }
    return std::nullopt;
}

// Runs one statement inside the current transaction, which starts here if none is open. In manual
// mode the working copy stays until endTransaction(), even after an error, so earlier changes
// remain pending.
StandinResult StandinSession::execute(const QString& sql,
                                      const QList<QList<QVariant>>& parameterRows) {
    const auto statement = parseStandinSql(sql);
    if (!statement.ok())
        return failure("42000", statement.error);
    // Loading once per transaction makes later statements see the uncommitted changes of earlier
    // ones. Even a SELECT opens a transaction this way.
    if (!working_) {
        auto store = StandinStore::load(options_.value("STORE"));
        if (!store.ok())
            return failure("08S01", store.error);
        working_ = std::move(*store.value);
    }
    StandinResult result = apply(*working_, *statement.value, parameterRows);
    if (autocommit_) {
        // A failed statement drops the copy without saving. Any other outcome is committed,
        // including NoData and an insert in which only some rows failed; a commit error then
        // replaces the statement's result.
        if (result.code == Code::Error)
            working_.reset();
        else if (auto error = endTransaction(true))
            return failure(error->state, error->message);
    }
    return result;
}

// Carries out a parsed statement on the given store. The guard is tested first, then the CREATE
// forms, and only then is the target table looked up, because it must exist for the remaining
// kinds.
StandinResult StandinSession::apply(StandinStore& store, const StandinStatement& statement,
                                    const QList<QList<QVariant>>& parameterRows) {
    using Kind = StandinStatement::Kind;
    using Guard = StandinStatement::Guard;
    // A guard whose object already exists skips the statement quietly: no error and no journal
    // line.
    if (statement.guard == Guard::SchemaMissing && store.hasSchema(statement.guardName))
        return {};
    if (statement.guard == Guard::ObjectMissing) {
        for (const StandinTable& table : store.tables) {
            if (displayName(table.schema, table.name)
                    .compare(statement.guardName, Qt::CaseInsensitive) == 0)
                return {};
        }
    }
    if (statement.kind == Kind::CreateSchema) {
        if (store.hasSchema(statement.schema))
            return failure("42S01",
                           QString("There is already an object named '%1' in the database.")
                               .arg(statement.schema));
        store.schemas.append(statement.schema);
        journal("CREATE SCHEMA " + statement.schema);
        return {};
    }
    if (statement.kind == Kind::CreateTable) {
        if (!store.hasSchema(statement.schema))
            return failure("42000",
                           QString("The specified schema name \"%1\" either does not exist or "
                                   "you do not have permission to use it.")
                               .arg(statement.schema));
        if (store.find(statement.schema, statement.table))
            return failure("42S01",
                           QString("There is already an object named '%1' in the database.")
                               .arg(statement.table));
        StandinTable table{
            statement.schema, statement.table, statement.columns, statement.primaryKey, {}};
        // Checked before the table is added, so insert() can look up the key columns by name
        // without testing for a missing one.
        for (const QString& key : statement.primaryKey) {
            if (table.columnIndex(key) < 0)
                return failure("42S22", QString("Invalid column name '%1'.").arg(key));
        }
        store.tables.append(table);
        journal("CREATE TABLE " + displayName(statement.schema, statement.table));
        return {};
    }
    StandinTable* table = store.find(statement.schema, statement.table);
    if (table == nullptr)
        return failure("42S02", QString("Invalid object name '%1'.")
                                    .arg(displayName(statement.schema, statement.table)));
    if (statement.kind == Kind::Select) {
        StandinResult result;
        for (const StandinColumn& column : table->columns)
            result.columns.append(column.name);
        // The result holds its own copy of the rows, so later statements do not change what is
        // being fetched.
        result.rows = table->rows;
        return result;
    }
    // All parameter rows are checked before any is applied, so a wrong count changes nothing.
    for (const QList<QVariant>& parameters : parameterRows) {
        if (parameters.size() != statement.parameterCount)
            return failure("07002", "COUNT field incorrect or syntax error");
    }
    if (statement.kind == Kind::Insert)
        return insert(*table, statement, parameterRows);

    const int column = table->columnIndex(statement.whereColumn);
    if (column < 0)
        return failure("42S22", QString("Invalid column name '%1'.").arg(statement.whereColumn));
    if (parameterRows.size() != 1)
        return failure("HY000", "DELETE expects exactly one parameter set.");
    const QVariant key = parameterRows.front().front();
    // Stored values are text, so the comparison is made on text: a parameter 7 matches a stored
    // "7". NULL matches nothing, on either side, as with = in SQL.
    const qsizetype removed = table->rows.removeIf([&](const QList<QVariant>& row) {
        return !key.isNull() && !row[column].isNull() && row[column].toString() == key.toString();
    });
    journal(QString("DELETE %1 %2").arg(displayName(table->schema, table->name)).arg(removed));
    StandinResult result;
    // Deleting no rows is not an error; the driver reports it as SQL_NO_DATA.
    result.code = removed == 0 ? Code::NoData : Code::Success;
    return result;
}

// Tries each parameter row on its own: convert, check NOT NULL, check the primary key, then
// append. The first error rejects that row and the loop goes on with the next, so one call can
// store some rows and refuse others.
StandinResult StandinSession::insert(StandinTable& table, const StandinStatement& statement,
                                     const QList<QList<QVariant>>& parameterRows) {
    // Maps parameter position to column index. For a table (a, b, c) and an insert into (b, a) it
    // holds 1, 0, and c stays NULL.
    QList<int> targets;
    for (const QString& name : statement.columnNames) {
        const int index = table.columnIndex(name);
        if (index < 0)
            return failure("42S22", QString("Invalid column name '%1'.").arg(name));
        targets.append(index);
    }
    // The option has the form table:number, and anything without exactly two parts injects
    // nothing.
    const QStringList failSpec = options_.value("FAILROW").split(':');
    const bool injects =
        failSpec.size() == 2 && failSpec[0].compare(table.name, Qt::CaseInsensitive) == 0;
    // Counts the rows sent to this table over the whole session, refused ones included; a rollback
    // does not reset it. With FailRow=t:3 and batches of two, the first row of the second batch
    // fails, and sending it again succeeds because the count has moved on.
    int& sent = insertedRows_[table.name.toLower()];

    StandinResult result;
    for (const QList<QVariant>& parameters : parameterRows) {
        ++sent;
        std::optional<StandinDiagnostic> error;
        QList<QVariant> row(table.columns.size());
        for (int p = 0; p < parameters.size() && !error; ++p)
            error = convert(parameters[p], table.columns[targets[p]].type, &row[targets[p]]);
        for (int c = 0; c < table.columns.size() && !error; ++c) {
            if (table.columns[c].notNull && row[c].isNull())
                error = StandinDiagnostic{
                    "23000",
                    QString("Cannot insert the value NULL into column '%1', table '%2'; "
                            "column does not allow nulls. INSERT fails.")
                        .arg(table.columns[c].name, displayName(table.schema, table.name))};
        }
        // A table without a primary key accepts duplicates.
        if (!error && !table.primaryKey.isEmpty()) {
            auto keyOf = [&](const QList<QVariant>& values) {
                QStringList key;
                for (const QString& name : table.primaryKey)
                    key.append(values[table.columnIndex(name)].toString());
                return key;
            };
            const QStringList key = keyOf(row);
            // Rows accepted earlier in the same batch are already in the table, so duplicates
            // within a batch are found too.
            for (const QList<QVariant>& existing : std::as_const(table.rows)) {
                if (keyOf(existing) == key) {
                    error = StandinDiagnostic{
                        "23000",
                        QString("Violation of PRIMARY KEY constraint 'PK_%1'. Cannot insert "
                                "duplicate key in object '%2'. The duplicate key value is (%3).")
                            .arg(table.name, displayName(table.schema, table.name),
                                 key.join(", "))};
                    break;
                }
            }
        }
        if (!error && injects && sent == failSpec[1].toInt())
            error = StandinDiagnostic{"HY000", "The test server refused this row (FailRow)."};
        // One flag per row in the order sent, which the driver turns into parameter statuses.
        // Diagnostics are added for refused rows only, so their positions do not match the row
        // numbers.
        result.rowFailed.append(error.has_value());
        if (error)
            result.diagnostics.append(*error);
        else
            table.rows.append(row);
    }
    // The number is that of the rows sent, not of those stored.
    journal(QString("INSERT %1 %2")
                .arg(displayName(table.schema, table.name))
                .arg(parameterRows.size()));
    // With one of three rows refused the code is SuccessWithInfo; with all refused it is Error.
    // Zero failures is tested first, so an empty batch is a success and not "all failed".
    const qsizetype failed = result.rowFailed.count(true);
    if (failed == 0)
        result.code = Code::Success;
    else
        result.code = failed == parameterRows.size() ? Code::Error : Code::SuccessWithInfo;
    return result;
}

// Ends the transaction in every case: the working copy is taken away before the outcome is known,
// so the next statement loads the store afresh even after a failed commit.
std::optional<StandinDiagnostic> StandinSession::endTransaction(bool commit) {
    std::optional<StandinStore> ended = std::move(working_);
    // A moved-from optional still counts as holding a value, so without this reset the session
    // would appear to have an open transaction.
    working_.reset();
    if (!commit) {
        journal("ROLLBACK");
        return std::nullopt;
    }
    // Returns before saving, so the file keeps its state from before the transaction.
    if (options_.value("FAILCOMMIT") == "1") {
        journal("COMMIT FAILED");
        return StandinDiagnostic{"40001",
                                 "The transaction could not be committed and was rolled back."};
    }
    // With no statement since the last end there is nothing to save, and the commit is only
    // journalled.
    if (ended) {
        if (const QString error = ended->save(options_.value("STORE")); !error.isEmpty())
            return StandinDiagnostic{"HY000", error};
    }
    journal("COMMIT");
    return std::nullopt;
}

// An open transaction blocks the disconnect and stays open; the caller has to end it first.
std::optional<StandinDiagnostic> StandinSession::disconnect() {
    if (working_)
        return StandinDiagnostic{"25000", "Invalid transaction state"};
    journal("DISCONNECT");
    return std::nullopt;
}

// The journal is tied to the store path, so without a Store option there is nowhere to write and
// the line is dropped.
void StandinSession::journal(const QString& line) const {
    if (!options_.value("STORE").isEmpty())
        appendStandinJournal(options_.value("STORE"), line);
}

} // namespace kivo::storage::testing
