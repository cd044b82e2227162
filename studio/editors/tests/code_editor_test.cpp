/*
 * Drives a `CodeEditor` through its own calls and simulated key presses, and checks its font,
 * gutter width, line breaks, line highlights and cursor moves. Each test builds its own editor
 * without a parent. The fixture supplies numbered sample text and turns the editor's extra
 * selections into pairs of line and colour that can be compared as a list.
 */
#include "studio/editors/text/code_editor.h"

#include "studio/app_settings.h"
#include "studio/testing/isolated_settings.h"

#include "core/tests/support/text_printers.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <utility>

using kivo::studio::CodeEditor;

namespace {

class CodeEditorTest : public kivo::studio::test::StudioTest {
protected:
    static QString lines(int count) {
        QStringList all;
        for (int i = 1; i <= count; ++i)
            all << QString("line %1").arg(i);
        return all.join('\n');
    }

    // The backgrounds of the editor's line highlights, in order, with their lines.
    static QList<std::pair<int, QColor>> highlights(const CodeEditor& editor) {
        QList<std::pair<int, QColor>> result;
        for (const auto& selection : editor.extraSelections()) {
            // A full-width highlight covers its line only when its cursor selects nothing, so both
            // halves are checked for each one.
            EXPECT_TRUE(selection.format.property(QTextFormat::FullWidthSelection).toBool());
            EXPECT_FALSE(selection.cursor.hasSelection());
            // Blocks count from 0 and the editor's lines from 1.
            result.append(
                {selection.cursor.blockNumber() + 1, selection.format.background().color()});
        }
        return result;
    }
};

TEST_F(CodeEditorTest, FontTabsAndWrapping) {
    // Stored before the editor is built, since the size is expected to be there right after
    // construction.
    kivo::studio::AppSettings::setEditorFontPointSize(15);
    CodeEditor editor(nullptr);
    EXPECT_EQ(editor.font().pointSize(), 15);
    EXPECT_EQ(editor.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(editor.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_DOUBLE_EQ(editor.tabStopDistance(),
                     2 * QFontMetricsF(editor.font()).horizontalAdvance(' '));
}

TEST_F(CodeEditorTest, GutterHasRoomForAtLeastThreeDigits) {
    CodeEditor editor(nullptr);
    const int digit = editor.fontMetrics().horizontalAdvance('9');
    // Below 1000 lines the width stays at three digits. The rest is a fixed 12 pixels: with digits
    // 8 pixels wide, 10000 lines need 5 * 8 + 12 = 52.
    const struct {
        int lines;
        int digits;
    } cases[] = {{1, 3}, {99, 3}, {999, 3}, {1000, 4}, {10000, 5}};
    for (const auto& c : cases) {
        editor.setPlainText(lines(c.lines));
        EXPECT_EQ(editor.lineNumberAreaWidth(), digit * c.digits + 12) << c.lines;
    }
}

TEST_F(CodeEditorTest, EnterCopiesTheLeadingWhiteSpace) {
    // The whole leading run is copied even when the cursor stands inside it: in "    x" with the
    // cursor at 2, the new line gets the four copied blanks plus the two after the cursor, six in
    // all.
    const struct {
        const char* name;
        QString text;
        int cursor;
        QString result;
    } cases[] = {
        {"tab and two spaces", "\t  key", 6, "\t  key\n\t  "},
        {"unindented", "key", 3, "key\n"},
        {"cursor inside the run", "    x", 2, "  \n      x"},
        {"white space only", "  \t", 3, "  \t\n  \t"},
        {"split mid-line", "  ab", 3, "  a\n  b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::KeyboardModifiers()},
                                             {Qt::Key_Enter, Qt::KeypadModifier},
                                             {Qt::Key_Return, Qt::ShiftModifier}}) {
            CodeEditor editor(nullptr);
            editor.setPlainText(c.text);
            QTextCursor cursor = editor.textCursor();
            cursor.setPosition(c.cursor);
            editor.setTextCursor(cursor);
            QTest::keyClick(&editor, key, modifiers);
            EXPECT_EQ(editor.toPlainText(), c.result);
            // By default Shift+Return puts a line separator inside the same block, which
            // `toPlainText` also returns as a line feed. Only the block count tells the two apart.
            EXPECT_EQ(editor.blockCount(), 2) << "every break starts a line of its own";
            EXPECT_EQ(editor.currentLine(), 2);
        }
    }
}

TEST_F(CodeEditorTest, OtherKeysGoToTheEditorUnchanged) {
    CodeEditor editor(nullptr);
    editor.setPlainText("  a");
    editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor, "bc");
    QTest::keyClick(&editor, Qt::Key_Tab);
    EXPECT_EQ(editor.toPlainText(), "  abc\t");
}

TEST_F(CodeEditorTest, CursorAndErrorLineHighlights) {
    CodeEditor editor(nullptr);
    editor.setPlainText(lines(5));
    QColor cursorColour = editor.palette().color(QPalette::Highlight);
    cursorColour.setAlpha(28);
    const QColor errorColour(0xd3, 0x2f, 0x2f, 40);

    editor.goToLine(2);
    EXPECT_EQ(highlights(editor), (QList<std::pair<int, QColor>>{{2, cursorColour}}));
    editor.setErrorLine(4);
    EXPECT_EQ(editor.errorLine(), 4);
    EXPECT_EQ(highlights(editor),
              (QList<std::pair<int, QColor>>{{2, cursorColour}, {4, errorColour}}));
    // On a shared line both highlights stay, the cursor's first and the error's after it.
    editor.goToLine(4);
    EXPECT_EQ(highlights(editor),
              (QList<std::pair<int, QColor>>{{4, cursorColour}, {4, errorColour}}));
    editor.setErrorLine(9);
    EXPECT_EQ(highlights(editor), (QList<std::pair<int, QColor>>{{4, cursorColour}}));
    editor.setErrorLine(0);
    EXPECT_EQ(highlights(editor), (QList<std::pair<int, QColor>>{{4, cursorColour}}));

    editor.setReadOnly(true);
    editor.setErrorLine(3);
    EXPECT_EQ(highlights(editor), (QList<std::pair<int, QColor>>{{3, errorColour}}));
}

TEST_F(CodeEditorTest, GoToLine) {
    CodeEditor editor(nullptr);
    editor.resize(400, 200);
    editor.setPlainText(lines(300));
    // Lines outside 1 to 300 are brought to the nearer end.
    const struct {
        int line;
        int expected;
    } cases[] = {{0, 1}, {1, 1}, {-5, 1}, {150, 150}, {300, 300}, {301, 300}, {5000, 300}};
    for (const auto& c : cases) {
        editor.goToLine(c.line);
        EXPECT_EQ(editor.currentLine(), c.expected) << c.line;
        EXPECT_EQ(editor.currentColumn(), 1) << c.line;
    }
    editor.goToLine(150);
    // Centred: the line sits in the middle of the view, not at its top or bottom.
    const QRect line = editor.cursorRect();
    EXPECT_GT(line.top(), editor.viewport()->height() / 4);
    EXPECT_LT(line.bottom(), editor.viewport()->height() * 3 / 4);
}

TEST_F(CodeEditorTest, LineAndColumnOfTheCursor) {
    CodeEditor editor(nullptr);
    editor.setPlainText("ab\ncdef");
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(6);
    editor.setTextCursor(cursor);
    EXPECT_EQ(editor.currentLine(), 2);
    EXPECT_EQ(editor.currentColumn(), 4);
}

} // namespace
