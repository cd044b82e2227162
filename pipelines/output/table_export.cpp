/*
 * Turns database tables into CSV bytes in two halves: exportSelectList builds the column list for
 * a query, and csvBytes lays out that query's text result.
 */
#include "pipelines/output/table_export.h"

#include "core/csv_cell.h"

#include <QStringList>

namespace kivo::storage {

namespace {
constexpr QChar kComma = u',';

void appendLine(QString& text, const QList<std::optional<QString>>& fields) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text.append(kComma);
        // A NULL adds nothing between its commas, while an empty string still goes through
        // appendCsvCell.
        if (fields[i])
            appendCsvCell(text, *fields[i], kComma);
    }
    text.append(u'\n');
}
} // namespace

QString exportSelectList(PipelineContext& context, const QString& table) {
    const auto described = queryText(
        context.session, QStringLiteral("SELECT column_name, column_type FROM (DESCRIBE %1)")
                             .arg(quoteIdentifier(table)));
    if (!described || described->rows.isEmpty())
        return QStringLiteral("*");
    QStringList items;
    for (const auto& row : described->rows) {
        const QString name = quoteIdentifier(row.value(0).value_or(QString()));
        const QString type = row.value(1).value_or(QString());
        // With 17 digits 0.1 is written as 0.10000000000000001. The alias keeps the column's own
        // name as the CSV header instead of the printf expression.
        if (type == QLatin1String("DOUBLE") || type == QLatin1String("FLOAT"))
            items.append(QStringLiteral("printf('%.17g', ") + name + QStringLiteral(") AS ") +
                         name);
        else
            items.append(name);
    }
    return items.join(QStringLiteral(", "));
}

QByteArray csvBytes(const TextQueryResult& result) {
    QString text;
    QList<std::optional<QString>> header;
    for (const QString& column : result.columns)
        header.append(column);
    // The header is written even when there are no rows.
    appendLine(text, header);
    for (const auto& row : result.rows)
        appendLine(text, row);
    return text.toUtf8();
}

} // namespace kivo::storage
