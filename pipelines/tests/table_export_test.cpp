/*
 * Pins the exact text of exported tables in two stages. One test feeds hand-made results to the
 * CSV writer and compares bytes; the other runs the generated select list against a real database
 * session, checking both the SQL and the values it yields.
 */
#include "pipelines/output/table_export.h"

#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::storage;

namespace {

TEST(CsvBytes, QuotesOnlyWhereNeeded) {
    TextQueryResult result;
    result.columns = {"plain", "with,comma", "q\"uote"};
    // NULL and empty text both come out as an empty field. Outer spaces, commas, quotes and line
    // breaks force quoting, while a tab does not.
    result.rows = {
        {"a", "b", "c"},
        {"", std::nullopt, " lead"},
        {"trail ", "say \"hi\"", "line\nbreak"},
        {"cr\rhere", "tab\tinside", "ünï"},
    };
    EXPECT_EQ(csvBytes(result),
              QByteArray("plain,\"with,comma\",\"q\"\"uote\"\n"
                         "a,b,c\n"
                         ",,\" lead\"\n"
                         "\"trail \",\"say \"\"hi\"\"\",\"line\nbreak\"\n"
                         "\"cr\rhere\",tab\tinside,\xC3\xBC" "n\xC3\xAF\n"));
    EXPECT_EQ(csvBytes(TextQueryResult{{"only"}, {}}), QByteArray("only\n"));
}

TEST(ExportSelectList, DoublesKeepSeventeenDigits) {
    DuckSession session;
    PipelineContext context{session, {}};
    ASSERT_TRUE(session
                    .exec("CREATE TABLE t (\"a b\" DOUBLE, f FLOAT, d DECIMAL(10, 2), i INTEGER, "
                          "s VARCHAR, \"q\"\"\" DOUBLE[])")
                    .ok());
    EXPECT_EQ(exportSelectList(context, "t"),
              "printf('%.17g', \"a b\") AS \"a b\", printf('%.17g', \"f\") AS \"f\", \"d\", \"i\", "
              "\"s\", \"q\"\"\"");
    // An unknown table falls back to selecting everything.
    EXPECT_EQ(exportSelectList(context, "missing"), "*");
    ASSERT_TRUE(session.exec("INSERT INTO t VALUES (0.1, 0.5, 1.25, 7, 'x', [0.1])").ok());
    const auto rows = queryText(session, "SELECT " + exportSelectList(context, "t") + " FROM t");
    ASSERT_TRUE(rows.ok()) << rows.error.toStdString();
    // Seventeen digits show 0.1 as 0.10000000000000001, while 0.5 is exact and stays short. The
    // list column is not wrapped in printf, so its element stays 0.1.
    EXPECT_EQ(rows->rows.first(), (QList<std::optional<QString>>{"0.10000000000000001", "0.5",
                                                                  "1.25", "7", "x", "[0.1]"}));
}

} // namespace
