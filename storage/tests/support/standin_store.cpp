/*
 * Converts a store of schemas and tables to one JSON object and back, and looks tables and columns
 * up without regard to case. Loading rebuilds the whole store from the file, and saving writes the
 * whole store out again. The journal is a separate text file whose path derives from the store's
 * path, so loading and saving leave it alone.
 */
#include "storage/tests/support/standin_store.h"

#include "core/file_io.h"
#include "core/json_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace kivo::storage::testing {

namespace {

QJsonArray toArray(const QStringList& texts) {
    return QJsonArray::fromStringList(texts);
}

QStringList toStrings(const QJsonValue& value) {
    QStringList texts;
    for (const QJsonValue& element : value.toArray())
        texts.append(element.toString());
    return texts;
}

// Cells go out as text whatever type the variant held, so the integer 7 is saved as "7" and comes
// back from tableFromJson as a string. Only null keeps a form of its own.
QJsonObject tableToJson(const StandinTable& table) {
    QJsonArray columns;
    for (const StandinColumn& column : table.columns)
        columns.append(
            QJsonObject{{"name", column.name}, {"type", column.type}, {"notNull", column.notNull}});
    QJsonArray rows;
    for (const QList<QVariant>& row : table.rows) {
        QJsonArray values;
        // A default QJsonValue is JSON null, which keeps SQL NULL apart from an empty text.
        for (const QVariant& value : row)
            values.append(value.isNull() ? QJsonValue() : QJsonValue(value.toString()));
        rows.append(values);
    }
    return QJsonObject{{"schema", table.schema},
                       {"name", table.name},
                       {"columns", columns},
                       {"primaryKey", toArray(table.primaryKey)},
                       {"rows", rows}};
}

// Reads the keys that tableToJson writes, so the two must change together. A key that is absent
// gives an empty text, an empty list or false rather than an error.
StandinTable tableFromJson(const QJsonObject& object) {
    StandinTable table;
    table.schema = object.value("schema").toString();
    table.name = object.value("name").toString();
    for (const QJsonValue& column : object.value("columns").toArray()) {
        const QJsonObject fields = column.toObject();
        table.columns.append({fields.value("name").toString(), fields.value("type").toString(),
                              fields.value("notNull").toBool()});
    }
    table.primaryKey = toStrings(object.value("primaryKey"));
    for (const QJsonValue& row : object.value("rows").toArray()) {
        QList<QVariant> values;
        for (const QJsonValue& value : row.toArray())
            values.append(value.isNull() ? QVariant() : QVariant(value.toString()));
        table.rows.append(values);
    }
    return table;
}

} // namespace

// Gives the position that also indexes the cells of a row, or -1 if no column matches; check for
// -1 before using it.
int StandinTable::columnIndex(const QString& column) const {
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].name.compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool StandinStore::hasSchema(const QString& schema) const {
    return schema.compare("dbo", Qt::CaseInsensitive) == 0 ||
           schemas.contains(schema, Qt::CaseInsensitive);
}

// The pointer leads into the table list itself, so it must not be kept across a change to that
// list, such as an append.
const StandinTable* StandinStore::find(const QString& schema, const QString& name) const {
    for (const StandinTable& table : tables) {
        if (table.schema.compare(schema, Qt::CaseInsensitive) == 0 &&
            table.name.compare(name, Qt::CaseInsensitive) == 0)
            return &table;
    }
    return nullptr;
}

StandinTable* StandinStore::find(const QString& schema, const QString& name) {
    return const_cast<StandinTable*>(std::as_const(*this).find(schema, name));
}

// An existing file that cannot be read as a JSON object is a failure, unlike an absent one.
Outcome<StandinStore> StandinStore::load(const QString& path) {
    StandinStore store;
    if (!QFile::exists(path))
        return Outcome<StandinStore>::success(store);
    const auto object = io::readJsonObject(path);
    if (!object.ok())
        return Outcome<StandinStore>::failure(object.error);
    store.password = object.value->value("password").toString();
    store.schemas = toStrings(object.value->value("schemas"));
    for (const QJsonValue& table : object.value->value("tables").toArray())
        store.tables.append(tableFromJson(table.toObject()));
    return Outcome<StandinStore>::success(store);
}

QString StandinStore::save(const QString& path) const {
    QJsonArray tableList;
    for (const StandinTable& table : tables)
        tableList.append(tableToJson(table));
    return io::writeJsonObject(
        path,
        QJsonObject{{"password", password}, {"schemas", toArray(schemas)}, {"tables", tableList}});
}

QString standinJournalPath(const QString& storePath) {
    return storePath + ".journal";
}

// A journal that cannot be opened, for instance because nothing was logged yet, reads as no
// events. Skipping empty parts drops the piece after the final newline.
QStringList readStandinJournal(const QString& storePath) {
    QFile file(standinJournalPath(storePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Append mode creates the file on first use. The file closes when the function returns, so a
// following read sees the line. The text should hold no newline, or it reads back as several
// events.
void appendStandinJournal(const QString& storePath, const QString& line) {
    QFile file(standinJournalPath(storePath));
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

} // namespace kivo::storage::testing
