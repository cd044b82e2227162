/*
 * Checks that a table with a '!' header and '*' rows survives being split, parsed as CSV and
 * joined again, with the lines that are not part of it still between the same rows. Each case
 * passes through resaved() twice: once from the given file and once from the text the first pass
 * should yield.
 */
#include "studio/editors/tables/rpt_text.h"

#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

using kivo::CsvDocument;
using kivo::studio::joinRptText;
using kivo::studio::RptText;
using kivo::studio::splitRptText;

namespace {

// The file an RPT text becomes when its table is read and written back unchanged.
QByteArray resaved(const QByteArray& rpt) {
    const std::optional<RptText> text = splitRptText(rpt);
    // A missing header or a parse error comes back as text, so the failing comparison shows the
    // cause.
    if (!text)
        return "<no header>";
    const kivo::Outcome<CsvDocument> table = CsvDocument::parse(text->table, {QChar(u','), true});
    if (!table)
        return table.error.toUtf8();
    return joinRptText(*table, text->sideLines);
}

// Rows without a value ("*" and "*,") are dropped and not counted in NUMLINES, yet the ignored
// line next to them keeps its place.
TEST(RptTextTest, EveryIgnoredLineStaysBetweenTheRowsItStoodBetween) {
    const struct {
        const char* name;
        QByteArray file;
        QByteArray saved;
    } cases[] = {
        {"a quoted cell over two lines", "!A,B\n*,\"a\n*,b\",3\nx\n*,4,5\n",
         "NUMLINES,2\n!A,B\n*,\"a\n*,b\",3\nx\n*,4,5\n"},
        {"a blank '*' line", "!A\n*,1\n*\nx\n*,2\n", "NUMLINES,2\n!A\n*,1\nx\n*,2\n"},
        {"a '*,' line with nothing after it", "!A\n*,\ny\n*,1\n", "NUMLINES,1\n!A\ny\n*,1\n"},
        {"doubled quotes at a line's end inside a cell",
         "!A,B\n*,\"say \"\"hi\"\"\n*,there\",1\nz\n*,2,3\n",
         "NUMLINES,2\n!A,B\n*,\"say \"\"hi\"\"\n*,there\",1\nz\n*,2,3\n"},
        {"a header over two lines", "!\"A\n*,B\",C\nw\n*,1,2\n",
         "NUMLINES,1\n!\"A\n*,B\",C\nw\n*,1,2\n"},
        {"lines around the only row", "!A\nbefore\n*,1\nafter\n",
         "NUMLINES,1\n!A\nbefore\n*,1\nafter\n"},
        {"a lone carriage return ending a row inside a line", "!A\n*,1\r2\nnote\n*,3\n",
         "NUMLINES,3\n!A\n*,1\n*,2\nnote\n*,3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resaved(c.file), c.saved);
        // This input already has its NUMLINES line, so the pass also shows that no second one is
        // added.
        EXPECT_EQ(resaved(c.saved), c.saved) << "saved again, nothing moves";
    }
}

} // namespace
