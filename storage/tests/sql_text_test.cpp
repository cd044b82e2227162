/*
 * Pins the exact text that the SQL generator gives for DuckDB, PostgreSQL and SQL Server: quoted
 * identifiers, qualified names, CREATE TABLE statements, string literals and the fields of a text
 * COPY. Expectations are whole strings, so a changed space or line break in a statement fails a
 * test, and no database is opened. The last test builds the result tables from an empty study and
 * compares their statements with files under KIVO_TEST_DATA_DIR, so a change to a result table's
 * columns needs its stored texts changed as well.
 */
#include "storage/sql_text.h"

#include "storage/run_tables_builder.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace kivo::storage {
namespace {

TEST(SqlText, QuotesIdentifiersPerDialect) {
    struct Case {
        QString identifier;
        Dialect dialect;
        QString expected;
    };
    // Only the closing delimiter is doubled: a]b[c becomes [a]]b[c], its opening bracket left
    // alone. An apostrophe passes through, having no meaning inside a quoted identifier.
    const Case cases[] = {
        {"run_id", Dialect::DuckDb, "\"run_id\""},
        {"Mixed Case", Dialect::Postgres, "\"Mixed Case\""},
        {"a\"b", Dialect::Postgres, "\"a\"\"b\""},
        {"a\"b", Dialect::DuckDb, "\"a\"\"b\""},
        {"a]b[c", Dialect::SqlServer, "[a]]b[c]"},
        {"it's", Dialect::SqlServer, "[it's]"},
        {"it's", Dialect::Postgres, "\"it's\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quote(c.identifier, c.dialect), c.expected) << c.identifier.toStdString();
}

TEST(SqlText, QualifiesTableNames) {
    // With an empty schema SQL Server gets dbo written out, while the other two leave the name
    // unqualified, to be resolved by the session's search path.
    EXPECT_EQ(qualifiedName("t", Dialect::SqlServer, ""), "[dbo].[t]");
    EXPECT_EQ(qualifiedName("t", Dialect::Postgres, ""), "\"t\"");
    EXPECT_EQ(qualifiedName("t", Dialect::DuckDb, ""), "\"t\"");
    EXPECT_EQ(qualifiedName("t", Dialect::DuckDb, "s"), "\"s\".\"t\"");
    EXPECT_EQ(qualifiedName("t", Dialect::SqlServer, "s]x"), "[s]]x].[t]");
}

// The third value of a column says whether it may be null: false on "id" comes out as NOT NULL,
// true on "label" adds nothing. An empty key drops the PRIMARY KEY clause.
Table smallTable(const QString& name, const QStringList& key) {
    return Table{name,
                 {{"id", ColumnType::Integer, false},
                  {"label", ColumnType::Text, true},
                  {"when", ColumnType::Timestamp, true},
                  {"flag", ColumnType::Boolean, false},
                  {"x", ColumnType::Double, true}},
                 key,
                 {}};
}

TEST(SqlText, CreateTableStatements) {
    EXPECT_EQ(createTableSql(smallTable("t", {"id", "label"}), Dialect::Postgres, ""),
              "CREATE TABLE IF NOT EXISTS \"t\" (\n"
              "    \"id\" BIGINT NOT NULL,\n"
              "    \"label\" VARCHAR,\n"
              "    \"when\" TIMESTAMP,\n"
              "    \"flag\" BOOLEAN NOT NULL,\n"
              "    \"x\" DOUBLE PRECISION,\n"
              "    PRIMARY KEY (\"id\", \"label\")\n"
              ")");
    // T-SQL has no CREATE TABLE IF NOT EXISTS, so an OBJECT_ID test guards the statement. Without
    // a key the last column must end without a comma.
    EXPECT_EQ(createTableSql(smallTable("t", {}), Dialect::SqlServer, ""),
              "IF OBJECT_ID(N'dbo.t', N'U') IS NULL\n"
              "CREATE TABLE [dbo].[t] (\n"
              "    [id] BIGINT NOT NULL,\n"
              "    [label] NVARCHAR(400),\n"
              "    [when] DATETIME2,\n"
              "    [flag] BIT NOT NULL,\n"
              "    [x] FLOAT\n"
              ")");
}

TEST(SqlText, SqlServerObjectNameDoublesApostrophesOnly) {
    const Table table{"o'k]", {{"a", ColumnType::Text, true}}, {}, {}};
    // One name is spelled by two rules here: x'y] is x''y] inside the string literal and [x'y]]]
    // as an identifier.
    EXPECT_EQ(createTableSql(table, Dialect::SqlServer, "x'y]"),
              "IF OBJECT_ID(N'x''y].o''k]', N'U') IS NULL\n"
              "CREATE TABLE [x'y]]].[o'k]]] (\n"
              "    [a] NVARCHAR(400)\n"
              ")");
}

TEST(SqlText, PercentSignsInNamesAreNotPlaceholders) {
    // Chained QString::arg calls would take the %1 of a name already inserted for the next
    // placeholder, so the names must come through untouched.
    const Table table{"t%1", {{"c%2", ColumnType::Double, false}}, {"c%2"}, {}};
    EXPECT_EQ(createTableSql(table, Dialect::DuckDb, "s%1"),
              "CREATE TABLE IF NOT EXISTS \"s%1\".\"t%1\" (\n"
              "    \"c%2\" DOUBLE PRECISION NOT NULL,\n"
              "    PRIMARY KEY (\"c%2\")\n"
              ")");
}

TEST(SqlText, StringLiterals) {
    EXPECT_EQ(sqlString(""), "''");
    EXPECT_EQ(sqlString("it's"), "'it''s'");
    EXPECT_EQ(sqlString("/tmp/a'b/c.parquet"), "'/tmp/a''b/c.parquet'");
}

TEST(SqlText, CopyTextFields) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Berlin is one hour ahead of UTC in January, so 10:05 is expected as 09:05 with a Z.
    const QDateTime berlin(QDate(2025, 1, 31), QTime(10, 5), QTimeZone("Europe/Berlin"));
    struct Case {
        QVariant value;
        ColumnType type;
        QByteArray expected;
    };
    // A bare \N is the NULL marker of COPY; missing values and non-finite doubles map to it. A
    // text that itself reads \N gets its backslash doubled, or it would load as NULL. Doubles
    // carry up to 17 significant digits so that they read back to the same value: 0.1 grows to
    // 0.10000000000000001, 0.5 stays short.
    const Case cases[] = {
        {QVariant(), ColumnType::Boolean, "\\N"},
        {QVariant(), ColumnType::Text, "\\N"},
        {QVariant(QMetaType::fromType<QString>()), ColumnType::Text, "\\N"},
        {QVariant(-42), ColumnType::Integer, "-42"},
        {QVariant::fromValue<qint64>(9000000000000000000LL), ColumnType::Integer,
         "9000000000000000000"},
        {0.1, ColumnType::Double, "0.10000000000000001"},
        {0.5, ColumnType::Double, "0.5"},
        {nan, ColumnType::Double, "\\N"},
        {-inf, ColumnType::Double, "\\N"},
        {true, ColumnType::Boolean, "t"},
        {false, ColumnType::Boolean, "f"},
        {berlin, ColumnType::Timestamp, "2025-01-31T09:05:00.000Z"},
        {QString("\\N"), ColumnType::Text, "\\\\N"},
        {QString("a\tb\nc\rd\\e"), ColumnType::Text, "a\\tb\\nc\\rd\\\\e"},
        {QString::fromUtf8("Zürich €"), ColumnType::Text, "Z\xc3\xbcrich \xe2\x82\xac"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(copyTextField(c.value, c.type), c.expected) << c.expected.toStdString();
}

// The statement of every result table in every dialect is a known text, kept as data.
TEST(SqlText, ResultTableStatementsMatchGoldenTexts) {
    const RunTables tables = buildRunTables(kivo::analysis::StudyResult{}, RunMetadata{});
    const struct {
        Dialect dialect;
        const char* suffix;
        const char* schema;
    } dialects[] = {{Dialect::DuckDb, "duckdb", ""},
                    {Dialect::Postgres, "postgres", "results"},
                    {Dialect::SqlServer, "sqlserver", ""}};
    // Checked first, because with tables missing the loops would compare fewer files and still
    // pass.
    ASSERT_EQ(tables.tables.size(), 6);
    for (const auto& d : dialects) {
        for (const Table& table : tables.tables) {
            const QString path = QStringLiteral(KIVO_TEST_DATA_DIR "/sql/%1.%2.sql")
                                     .arg(table.name, QString::fromLatin1(d.suffix));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            // One character is cut whatever it is, so a stored text must end in a newline; without
            // it the closing parenthesis would go and the comparison fail.
            const QString expected = QString::fromUtf8(file.readAll()).chopped(1); // final newline
            EXPECT_EQ(createTableSql(table, d.dialect, QString::fromLatin1(d.schema)), expected)
                << path.toStdString();
        }
    }
}

} // namespace
} // namespace kivo::storage
