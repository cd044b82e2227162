/*
 * Checks how JSON text is coloured, one character at a time. highlight() runs the highlighter over
 * a document and classesOf() turns the formats of each line into a string of letters, so a test
 * compares plain strings with the source text. The colours expected for a light and a dark palette
 * are spelled out here, but the punctuation colour is read from the application palette, which
 * therefore must not change between highlighting and reading the formats.
 */
#include "studio/editors/text/json_highlighter.h"

#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"

#include <QApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

using kivo::studio::JsonHighlighter;

namespace {

class JsonHighlighterTest : public kivo::studio::test::StudioTest {};

struct Colours {
    QColor key, string, number, keyword;
};

// The four colours within a set differ from one another, which is what lets classesOf() tell the
// classes apart.
const Colours kLight{"#00458b", "#a31515", "#098658", "#0000ff"};
const Colours kDark{"#9cdcfe", "#ce9178", "#b5cea8", "#569cd6"};

// One letter per character naming its format: K key, S string, N number, W keyword,
// P punctuation, '.' none.
std::string classesOf(const QTextBlock& block, const Colours& colours) {
    // A block's length counts its closing separator, so an empty line has length 1 and gives an
    // empty string.
    std::string classes(size_t(block.length() - 1), '.');
    const QColor punctuation = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const QColor colour = range.format.foreground().color();
        // A format that matches no class shows up as '?', and so does the key colour without
        // weight 600.
        char c = '?';
        if (colour == colours.key && range.format.fontWeight() == 600)
            c = 'K';
        else if (colour == colours.string)
            c = 'S';
        else if (colour == colours.number)
            c = 'N';
        else if (colour == colours.keyword)
            c = 'W';
        else if (colour == punctuation)
            c = 'P';
        for (int i = range.start; i < range.start + range.length; ++i)
            classes[size_t(i)] = c;
    }
    return classes;
}

std::vector<std::string> highlight(const QString& text, const Colours& colours) {
    QTextDocument document;
    auto* highlighter = new JsonHighlighter(&document);
    document.setPlainText(text);
    // The first pass over a new document is queued; run it now.
    highlighter->rehighlight();
    std::vector<std::string> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        lines.push_back(classesOf(block, colours));
    return lines;
}

TEST_F(JsonHighlighterTest, FormatsPerCharacter) {
    // Input and expected string line up by position: in the first case {"kind": gives P, six K for
    // the quoted name, and P. Each text line has its own string, because tokens do not carry over
    // a line break.
    const struct {
        const char* name;
        QString text;
        std::vector<std::string> classes;
    } cases[] = {
        {"object",
         R"({"kind": "runPlan", "n": -1.5e+3, "ok": true, "x": null})",
         {"PKKKKKKP.SSSSSSSSSP.KKKP.NNNNNNNP.KKKKP.WWWWP.KKKP.WWWWP"}},
        {"key with spaces before the colon", R"(  "a b"   : [1, "s"],)", {"..KKKKK...P.PNP.SSSPP"}},
        {"array of strings", R"(["a", "b"])", {"PSSSP.SSSP"}},
        {"token ending the line is a string even before a colon", "\"k\"\n: 1", {"SSS", "P.N"}},
        {"escaped quote keeps the token open", R"("a\"b": "c\\")", {"KKKKKKP.SSSSS"}},
        {"open token runs to the end of the line, next line fresh",
         "\"abc: 1\n2",
         {"SSSSSSS", "N"}},
        {"lone minus", "- 1 -x", {"..N..."}},
        {"keywords are exact",
         "True Null nullable null false",
         {std::string(19, '.') + "WWWW.WWWWW"}},
        {"digits then letters", "12abc 3", {"NN....N"}},
        {"other digits", QString::fromUtf16(u"\u0663\u0664 -\u0665"), {"NN.NN"}},
        {"letters of other scripts", QString::fromUtf16(u"\u00e9t\u00e9 null"), {"....WWWW"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(highlight(c.text, kLight), c.classes);
    }
}

TEST_F(JsonHighlighterTest, DarkPaletteColours) {
    const QPalette original = QApplication::palette();
    // The palette belongs to the whole application, so the original is put back before the result
    // is checked and later tests see it unchanged. highlight() reads the formats while the dark
    // palette is still set.
    QPalette dark = original;
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    QApplication::setPalette(dark);
    const auto lines = highlight(R"({"k": "v", "n": 2, "b": false})", kDark);
    QApplication::setPalette(original);
    EXPECT_EQ(lines, std::vector<std::string>{"PKKKP.SSSP.KKKP.NP.KKKP.WWWWWP"});
}

} // namespace
