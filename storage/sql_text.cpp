/*
 * Builds the SQL text and field values that the database writers send to the three engines.
 * createTableSql puts a statement together from columnLine and keyLine, which pass names through
 * quote and types through sqlType, while qualifiedName puts the schema in front of the table.
 * Values take another path: sqlString makes a literal and copyTextField one COPY field. The
 * functions keep no state between calls, so they can be used in any order.
 */
#include "storage/sql_text.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>

namespace kivo::storage {

namespace {

const QString kDefaultSqlServerSchema = QStringLiteral("dbo");

QString columnLine(const TableColumn& column, Dialect dialect) {
    // Filled in one step so that a '%' inside a name is never taken for a placeholder.
    return QStringLiteral("    %1 %2%3")
        .arg(quote(column.name, dialect), sqlType(column.type, dialect),
             column.nullable ? QString() : QStringLiteral(" NOT NULL"));
}

// The columns keep the order of `key`, which is also the column order of the index behind the
// primary key.
QString keyLine(const QStringList& key, Dialect dialect) {
    QStringList names;
    for (const QString& name : key)
        names.append(quote(name, dialect));
    return QStringLiteral("    PRIMARY KEY (%1)").arg(names.join(QStringLiteral(", ")));
}

// Works on single bytes, which is enough for UTF-8: every byte of a multi-byte character is 0x80
// or above and so never equals one of the four escaped ones.
QByteArray escapedCopyText(const QByteArray& utf8) {
    QByteArray out;
    out.reserve(utf8.size());
    for (const char byte : utf8) {
        switch (byte) {
        // A backslash opens an escape in COPY text, so a text that reads \N is sent as \\N and is
        // not taken for NULL.
        case '\\':
            out.append("\\\\");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            out.append(byte);
        }
    }
    return out;
}

} // namespace

QString quote(const QString& identifier, Dialect dialect) {
    if (dialect == Dialect::SqlServer) {
        QString inner = identifier;
        // The closing bracket alone ends a bracketed name, so a]b becomes [a]]b].
        inner.replace(QLatin1Char(']'), QStringLiteral("]]"));
        return QLatin1Char('[') + inner + QLatin1Char(']');
    }
    QString inner = identifier;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString qualifiedName(const QString& table, Dialect dialect, const QString& schema) {
    if (!schema.isEmpty())
        return quote(schema, dialect) + QLatin1Char('.') + quote(table, dialect);
    // The default schema is written out so that the created table is the one createTableSql looks
    // up through OBJECT_ID.
    if (dialect == Dialect::SqlServer)
        return quote(kDefaultSqlServerSchema, dialect) + QLatin1Char('.') + quote(table, dialect);
    return quote(table, dialect);
}

QString sqlType(ColumnType type, Dialect dialect) {
    const bool sqlServer = dialect == Dialect::SqlServer;
    switch (type) {
    case ColumnType::Text:
        // A bounded length lets a text column be part of a primary key, which NVARCHAR(MAX)
        // cannot. The SQL Server publisher cuts texts to the same 400.
        return sqlServer ? QStringLiteral("NVARCHAR(400)") : QStringLiteral("VARCHAR");
    case ColumnType::Integer:
        return QStringLiteral("BIGINT");
    case ColumnType::Double:
        return sqlServer ? QStringLiteral("FLOAT") : QStringLiteral("DOUBLE PRECISION");
    case ColumnType::Boolean:
        return sqlServer ? QStringLiteral("BIT") : QStringLiteral("BOOLEAN");
    case ColumnType::Timestamp:
        return sqlServer ? QStringLiteral("DATETIME2") : QStringLiteral("TIMESTAMP");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("VARCHAR");
}

QString createTableSql(const Table& table, Dialect dialect, const QString& schema) {
    QStringList lines;
    for (const TableColumn& column : table.columns)
        lines.append(columnLine(column, dialect));
    if (!table.primaryKey.isEmpty())
        lines.append(keyLine(table.primaryKey, dialect));
    const QString body = QStringLiteral("(\n%1\n)").arg(lines.join(QStringLiteral(",\n")));
    const QString name = qualifiedName(table.name, dialect, schema);

    if (dialect != Dialect::SqlServer)
        return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 %2").arg(name, body);

    // SQL Server has no IF NOT EXISTS for tables; OBJECT_ID takes the unquoted name as a literal.
    QString objectName =
        (schema.isEmpty() ? kDefaultSqlServerSchema : schema) + QLatin1Char('.') + table.name;
    // The name stands inside N'...', where a single quote must be doubled; the brackets of quote
    // are not used here.
    objectName.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("IF OBJECT_ID(N'%1', N'U') IS NULL\nCREATE TABLE %2 %3")
        .arg(objectName, name, body);
}

QString sqlString(const QString& text) {
    QString inner = text;
    inner.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QByteArray copyTextField(const QVariant& value, ColumnType type) {
    static const QByteArray null = QByteArrayLiteral("\\N");
    if (!value.isValid() || value.isNull())
        return null;
    switch (type) {
    case ColumnType::Integer:
        return QByteArray::number(value.toLongLong());
    case ColumnType::Double: {
        const double number = value.toDouble();
        // 17 significant digits are enough to read back the same double. NaN and the infinities
        // become NULL.
        return std::isfinite(number) ? QByteArray::number(number, 'g', 17) : null;
    }
    case ColumnType::Boolean:
        return value.toBool() ? QByteArrayLiteral("t") : QByteArrayLiteral("f");
    case ColumnType::Timestamp:
        // Converted to UTC first, because a TIMESTAMP column keeps no time zone.
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs).toUtf8();
    case ColumnType::Text:
        // Text alone goes on to the escaping below; the fields built above hold no tab, line break
        // or backslash of their own.
        break;
    }
    return escapedCopyText(value.toString().toUtf8());
}

} // namespace kivo::storage
