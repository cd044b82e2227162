/*
 * Drives the text page through its own calls and through key presses, and checks the bytes on
 * disk, the status text, the validation line, the marked error line and the Markdown preview. The
 * fixture's open() writes a file into a temporary folder and loads a page over it; the other
 * helpers reach the page's child widgets. Loading, setText() and save() validate at once, so their
 * results are checked directly. Typing validates and refreshes the preview after a delay, so those
 * tests first check that nothing has changed yet and then wait.
 */
#include "studio/editors/text/text_document_editor.h"

#include "studio/editors/text/code_editor.h"
#include "studio/editors/text/markdown_preview.h"
#include "studio/testing/category_log.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/recording_launcher.h"

#include "core/file_io.h"
#include "core/project_validator.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using kivo::ObjectKind;
using kivo::studio::CodeEditor;
using kivo::studio::DocumentEditor;
using kivo::studio::MarkdownPreview;
using kivo::studio::TextDocumentEditor;
using kivo::test::contentOf;
using kivo::test::writeRaw;

namespace {

class TextDocumentEditorTest : public kivo::studio::test::StudioTest {
protected:
    // A page over <temporary folder>/<relative> holding `bytes`, loaded.
    std::unique_ptr<TextDocumentEditor> open(const QString& relative, const QByteArray& bytes,
                                             ObjectKind kind = ObjectKind::Unknown,
                                             const QString& name = {}) {
        const QString path = dir_.filePath(relative);
        writeRaw(path, bytes);
        auto page = std::make_unique<TextDocumentEditor>(path, kind, name, nullptr);
        // reload() returns an error text that is empty on success. This has to be an EXPECT, as
        // GoogleTest's ASSERT macros work only in functions that return void.
        EXPECT_EQ(page->reload(), "");
        return page;
    }

    static CodeEditor* codeEditor(TextDocumentEditor& page) {
        return page.findChild<CodeEditor*>("codeEditor");
    }
    // The validation label has no object name, so it is recognised as the first unnamed label with
    // selectable text. Naming it, or placing another such label ahead of it, would break every
    // check that uses shownValidation(). The encoding banner has a name and is therefore passed
    // over.
    static QLabel* validationLine(TextDocumentEditor& page) {
        for (auto* label : page.findChildren<QLabel*>())
            if (label->textInteractionFlags() & Qt::TextSelectableByMouse &&
                label->objectName().isEmpty())
                return label;
        return nullptr;
    }
    // The validation line as the user sees it: empty when hidden.
    static QString shownValidation(TextDocumentEditor& page) {
        QLabel* label = validationLine(page);
        // The tests never show the page, so isVisible() would be false for the label in every
        // state. isVisibleTo() tells whether it would appear if the page were shown.
        return label->isVisibleTo(&page) ? label->text() : QString();
    }
    // Types at the end of the text, as a user would.
    static void type(TextDocumentEditor& page, const QString& text) {
        CodeEditor* editor = codeEditor(page);
        editor->moveCursor(QTextCursor::End);
        for (const QChar c : text) {
            // A line break is sent as the Return key, so it goes through the editor's key handling
            // like the one a user types.
            if (c == u'\n')
                QTest::keyClick(editor, Qt::Key_Return);
            else
                QTest::keyClicks(editor, QString(c));
        }
    }
    // Waits for the delayed validation, no longer than needed and with a wide margin.
    static bool validationSettles(TextDocumentEditor& page, const QString& expected) {
        // qWaitFor() keeps processing events, which the delayed validation needs in order to run,
        // and returns as soon as the text matches. The 30000 ms are only the upper limit.
        return QTest::qWaitFor([&] { return shownValidation(page) == expected; }, 30000);
    }

    // GoogleTest creates a new fixture object for each test, so no test sees another's files.
    // Cases within one test share the folder and may overwrite the same path.
    QTemporaryDir dir_;
};

// The editor's text has "\n" for both kinds of line end, and saving writes one kind throughout:
// the mixed file, with one CR LF and two LF, comes out with three CR LF. A missing final line
// break is added on saving, but an empty file stays empty. A byte-order mark is kept as the first
// character of the text and so returns to the file.
TEST_F(TextDocumentEditorTest, LineEndsRoundTrip) {
    const struct {
        const char* name;
        QByteArray disk;
        QString shown;
        const char* lineEnds;
        QByteArray saved;
    } cases[] = {
        {"LF", "a\nb\n", "a\nb\n", "LF", "a\nb\n"},
        {"CR LF", "a\r\nb\r\n", "a\nb\n", "CRLF", "a\r\nb\r\n"},
        {"mixed", "a\r\nb\nc\n", "a\nb\nc\n", "CRLF", "a\r\nb\r\nc\r\n"},
        {"no final line break", "a\nb", "a\nb", "LF", "a\nb\n"},
        {"CR LF without final line break", "a\r\nb", "a\nb", "CRLF", "a\r\nb\r\n"},
        {"empty", "", "", "LF", ""},
        {"byte-order mark", "\xEF\xBB\xBFx\n", QString(QChar(0xFEFF)) + "x\n", "LF",
         "\xEF\xBB\xBFx\n"},
        {"no-break space and other letters", "a\xC2\xA0\xC3\xA9\n",
         QString::fromUtf8("a\xC2\xA0\xC3\xA9\n"), "LF", "a\xC2\xA0\xC3\xA9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = open("docs/notes.txt", c.disk);
        EXPECT_EQ(page->text(), c.shown);
        EXPECT_EQ(page->statusText(), QString("Ln 1, Col 1 · UTF-8 · ") + c.lineEnds);
        ASSERT_EQ(page->save(), "");
        EXPECT_EQ(contentOf(page->filePath()), c.saved);
    }
}

TEST_F(TextDocumentEditorTest, ShiftReturnIsSavedAsTheFilesLineBreak) {
    const struct {
        const char* file;
        QByteArray disk;
        int at; // where Shift+Return is typed
        QByteArray saved;
        QString validation;
    } cases[] = {
        {"notes.txt", "ab\n", 1, "a\nb\n", ""},
        {"crlf.txt", "ab\r\ncd\r\n", 4, "ab\r\nc\r\nd\r\n", ""},
        {"data.json", "{\"a\": 1,\"b\": 2}\n", 8, "{\"a\": 1,\n\"b\": 2}\n", "✓ Valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto page = open(c.file, c.disk);
        CodeEditor* editor = codeEditor(*page);
        QTextCursor cursor = editor->textCursor();
        // Positions count the editor's characters, where a CR LF is a single one. In
        // "ab\r\ncd\r\n" position 4 is therefore behind the "c", and the break splits "cd".
        cursor.setPosition(c.at);
        editor->setTextCursor(cursor);
        const int lines = editor->blockCount();
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        EXPECT_EQ(editor->blockCount(), lines + 1) << "Shift+Return starts a line of its own";
        // Qt's text editors normally insert U+2028 for Shift+Return, which stays inside the block.
        // The raw text is searched because toPlainText() would turn that character into "\n" and
        // hide it.
        EXPECT_FALSE(editor->document()->toRawText().contains(QChar::LineSeparator));

        ASSERT_EQ(page->save(), "");
        EXPECT_EQ(contentOf(page->filePath()), c.saved);
        EXPECT_EQ(shownValidation(*page), c.validation);
    }
}

TEST_F(TextDocumentEditorTest, AfterShiftReturnTheMarkedLineIsTheProblemsLineOfTheFile) {
    auto page = open("runs/base.runconfig.json",
                     "{\n  \"kind\": \"runConfig\",\n  \"schemaVersion\": 1,\n"
                     "  \"name\": \"base\",,\n  \"trials\": 10\n}\n",
                     ObjectKind::RunConfig, "base");
    CodeEditor* editor = codeEditor(*page);
    page->goToLine(2);
    editor->moveCursor(QTextCursor::EndOfLine);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(page->statusText(), "Ln 3, Col 3 · UTF-8 · LF");

    ASSERT_EQ(page->save(), "");
    const QStringList fileLines = QString::fromUtf8(contentOf(page->filePath())).split('\n');
    ASSERT_FALSE(page->problems().isEmpty());
    const int line = page->problems().first().line;
    ASSERT_EQ(line, 5) << "the faulty line moved down by one";
    EXPECT_TRUE(fileLines.value(line - 1).contains(",,")) << fileLines.join('\n').toStdString();
    EXPECT_EQ(editor->errorLine(), line);
    EXPECT_EQ(editor->document()->findBlockByNumber(line - 1).text(), fileLines.value(line - 1))
        << "the gutter marks the line that holds the fault";
    page->goToLine(line);
    EXPECT_EQ(editor->textCursor().block().text(), fileLines.value(line - 1));
    EXPECT_EQ(page->statusText(), "Ln 5, Col 1 · UTF-8 · LF");
}

TEST_F(TextDocumentEditorTest, ALineSeparatorInTheFileIsKeptAsItIs) {
    const QByteArray disk = "{\"note\": \"a\u2028b\"}\n";
    auto page = open("data.json", disk);
    EXPECT_EQ(shownValidation(*page), "✓ Valid");
    // Setting the text to itself takes the separator through text() and setText() as well as
    // through loading and saving. A conversion to a line break in any of these would show in the
    // bytes compared below.
    page->setText(page->text());
    ASSERT_EQ(page->save(), "");
    EXPECT_EQ(contentOf(page->filePath()), disk);
    EXPECT_EQ(shownValidation(*page), "✓ Valid");
}

TEST_F(TextDocumentEditorTest, StatusTextFollowsTheCursor) {
    auto page = open("docs/notes.txt", "ab\r\ncdef\r\n");
    // The spy is created after loading, so it counts only the signals caused by moving the cursor.
    QSignalSpy status(page.get(), &DocumentEditor::statusTextChanged);
    page->goToLine(2);
    codeEditor(*page)->moveCursor(QTextCursor::EndOfLine);
    EXPECT_GE(status.size(), 1);
    // Columns count from 1, so the end of the four letters "cdef" is column 5.
    EXPECT_EQ(page->statusText(), "Ln 2, Col 5 · UTF-8 · CRLF");
}

TEST_F(TextDocumentEditorTest, DefinitionErrorShowsAfterTheDelayAndAFixClearsIt) {
    const QByteArray valid = "{\n  \"kind\": \"runConfig\",\n  \"schemaVersion\": 1,\n"
                             "  \"name\": \"base\"\n}\n";
    auto page = open("runs/base.runconfig.json", valid, ObjectKind::RunConfig, "base");
    EXPECT_EQ(shownValidation(*page), "✓ Valid");
    EXPECT_EQ(codeEditor(*page)->errorLine(), 0);

    // The comma lands behind the finished object and makes the file invalid. Removing it with
    // Backspace below leaves only an additional line break, which is valid.
    type(*page, "\n,");
    EXPECT_TRUE(page->isModified());
    EXPECT_EQ(shownValidation(*page), "✓ Valid") << "not before the delay";
    // The expected message comes from the validator itself, run on the page's current text, so the
    // test checks how the page shows a problem and does not depend on the wording.
    const auto problems = kivo::ProjectValidator::validateObjectFile(
        "base.runconfig.json", page->text().toUtf8(), ObjectKind::RunConfig, "base");
    ASSERT_EQ(problems.size(), 1);
    // A line of at least 1 is required because the expected text names a line, and because an
    // errorLine() of 0 means that no line is marked.
    ASSERT_GE(problems.first().line, 1);
    const QString expected =
        QString("✗ Line %1: %2").arg(problems.first().line).arg(problems.first().message);
    EXPECT_TRUE(validationSettles(*page, expected));
    EXPECT_EQ(codeEditor(*page)->errorLine(), problems.first().line);

    QTest::keyClick(codeEditor(*page), Qt::Key_Backspace);
    EXPECT_TRUE(validationSettles(*page, "✓ Valid"));
    EXPECT_EQ(codeEditor(*page)->errorLine(), 0);
}

TEST_F(TextDocumentEditorTest, ValidationLineByFile) {
    const QByteArray threeProblems = "{\"kind\": \"runPlan\"}\n";
    // The count is fixed here because the first case expects "(+2 more)": one problem is shown and
    // the other two are only counted.
    ASSERT_EQ(kivo::ProjectValidator::validateObjectFile("base.runconfig.json", threeProblems,
                                                         ObjectKind::RunConfig, "base")
                  .size(),
              3);
    const auto firstOfThree =
        kivo::ProjectValidator::validateObjectFile("base.runconfig.json", threeProblems,
                                                   ObjectKind::RunConfig, "base")
            .first();
    // Definitions and the manifest are checked against their kind, and other JSON files only for
    // being JSON, where an empty or blank file counts as valid. The upper-case suffix still counts
    // as JSON. Text, Markdown and YAML get no validation line, even for a lone "{". A warning has
    // its own sign and marks no line.
    const struct {
        const char* name;
        QString path;
        QByteArray bytes;
        ObjectKind kind;
        QString shown;
        int errorLine;
    } cases[] = {
        {"definition with three problems", "runs/base.runconfig.json", threeProblems,
         ObjectKind::RunConfig,
         QString("✗ %1%2  (+2 more)")
             .arg(firstOfThree.line >= 1 ? QString("Line %1: ").arg(firstOfThree.line) : "",
                  firstOfThree.message),
         firstOfThree.line},
        {"name warning", "runs/base.runconfig.json",
         "{\"kind\": \"runConfig\", \"schemaVersion\": 1}\n", ObjectKind::RunConfig,
         "⚠ " + kivo::ProjectValidator::validateObjectFile(
                    "base.runconfig.json", "{\"kind\": \"runConfig\", \"schemaVersion\": 1}\n",
                    ObjectKind::RunConfig, "base")
                    .first()
                    .message,
         0},
        {"manifest", "kivo.project.json", "[]", ObjectKind::Project,
         "✗ Line 1: Top level must be a JSON object.", 1},
        {"other JSON, broken", "data/extra.json", "{\"a\": ", ObjectKind::Unknown,
         "✗ Not valid JSON.", 0},
        {"other JSON, empty", "data/extra.json", "", ObjectKind::Unknown, "✓ Valid", 0},
        {"other JSON, white space", "data/extra.json", " \n\t\n", ObjectKind::Unknown, "✓ Valid",
         0},
        {"other JSON, upper-case suffix", "data/EXTRA.JSON", "[1]", ObjectKind::Unknown, "✓ Valid",
         0},
        {"text", "docs/a.txt", "{", ObjectKind::Unknown, "", 0},
        {"Markdown", "docs/a.md", "{", ObjectKind::Document, "", 0},
        {"YAML", "docs/a.yaml", "{", ObjectKind::Unknown, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = open(c.path, c.bytes, c.kind, "base");
        EXPECT_EQ(shownValidation(*page), c.shown);
        EXPECT_EQ(codeEditor(*page)->errorLine(), c.errorLine);
    }
}

TEST_F(TextDocumentEditorTest, SetTextValidatesAtOnce) {
    auto page = open("data/extra.json", "[]");
    page->setText("{");
    EXPECT_TRUE(page->isModified());
    EXPECT_EQ(shownValidation(*page), "✗ Not valid JSON.");
    ASSERT_EQ(page->problems().size(), 1);
    // The problem carries the file name alone, without the "data" folder.
    EXPECT_EQ(page->problems().first().path, "extra.json");
}

TEST_F(TextDocumentEditorTest, MarkdownPreviewBesideTheTextFollowsEdits) {
    auto page = open("docs/README.md", "# Adequacy study\n");
    auto* preview = page->findChild<MarkdownPreview*>();
    ASSERT_NE(preview, nullptr);
    auto* splitter = qobject_cast<QSplitter*>(preview->parentWidget());
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
    EXPECT_EQ(splitter->widget(0), codeEditor(*page));
    EXPECT_EQ(splitter->widget(1), preview);
    EXPECT_EQ(preview->toPlainText(), "Adequacy study");

    // The text already ends in a line break, so the typed one leaves a blank line and the words
    // become a paragraph of their own.
    type(*page, "\nSecond paragraph.");
    EXPECT_EQ(preview->toPlainText(), "Adequacy study") << "not before the delay";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return preview->toPlainText() == "Adequacy study\nSecond paragraph."; }, 30000));

    // Only the last suffix decides, so "b.markdown.txt" is plain text, and its case does not
    // matter, as "C.MARKDOWN" shows.
    for (const char* path : {"docs/a.txt", "docs/b.markdown.txt"})
        EXPECT_EQ(open(path, "# x\n")->findChild<MarkdownPreview*>(), nullptr) << path;
    EXPECT_NE(open("docs/C.MARKDOWN", "# x\n")->findChild<MarkdownPreview*>(), nullptr);
}

TEST_F(TextDocumentEditorTest, ReloadKeepsTheCursorsLine) {
    QByteArray fifty;
    for (int i = 1; i <= 50; ++i)
        fifty += "line " + QByteArray::number(i) + "\n";
    const struct {
        const char* name;
        int line;
        QByteArray reloaded;
        int expected;
    } cases[] = {
        {"line 40", 40, fifty, 40},
        {"fewer lines now", 40, "short\n", 1},
        {"line 1", 1, fifty, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = open("docs/notes.txt", fifty);
        page->resize(500, 300);
        page->goToLine(c.line);
        // The cursor leaves column 1 before the reload, so finding it there afterwards shows that
        // only the line is kept, not the column.
        codeEditor(*page)->moveCursor(QTextCursor::EndOfLine);
        writeRaw(page->filePath(), c.reloaded);
        ASSERT_EQ(page->reload(), "");
        EXPECT_EQ(codeEditor(*page)->currentLine(), c.expected);
        EXPECT_EQ(codeEditor(*page)->currentColumn(), 1);
    }
}

TEST_F(TextDocumentEditorTest, FilesUpTo32MiBLoad) {
    QByteArray line(1023, 'x');
    line += '\n';
    QByteArray limit;
    limit.reserve(TextDocumentEditor::kFileLimit + 1);
    // Each line has 1024 bytes and the limit is a multiple of that, so the loop stops at exactly
    // 33554432 bytes after 32768 lines. The check below guards this, since the next file must be
    // just one byte too long.
    while (limit.size() < TextDocumentEditor::kFileLimit)
        limit += line;
    ASSERT_EQ(limit.size(), 33554432);
    open("data/big.txt", limit);

    const QString path = dir_.filePath("data/bigger.txt");
    writeRaw(path, limit + "y");
    // The page is built directly because open() expects the loading to succeed.
    TextDocumentEditor page(path, ObjectKind::Unknown, {}, nullptr);
    EXPECT_EQ(page.reload(), kivo::io::readFile(path, 33554432).error);
    EXPECT_TRUE(page.reload().contains("above the 32 MB limit"));
}

TEST_F(TextDocumentEditorTest, TextThatIsNotUtf8OpensReadOnlyAndIsNeverWritten) {
    // The binary case gives its length explicitly, as a plain string literal would end at its
    // first zero byte. The truncated case holds the first two bytes of a three-byte sequence.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"Latin-1", "caf\xE9 cr\xE8me\n"},
        {"binary", QByteArray("\x00\xFF\xFE\x80 data\x00", 11)},
        {"truncated sequence", "ok \xE2\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = open("data/legacy.txt", c.bytes);
        auto* notice = page->findChild<QLabel*>("encodingBanner");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisibleTo(page.get()));
        EXPECT_EQ(notice->text(), "This file is not valid UTF-8 text. It is shown read-only, and "
                                  "Kivo Studio will not save it, so no byte of it is lost.");
        EXPECT_TRUE(codeEditor(*page)->isReadOnly());
        EXPECT_FALSE(page->canSave());
        // Replacing the text in memory gives save() something different to write, so the unchanged
        // bytes below show that it refused and did not merely write the same content again.
        page->setText("replaced");
        EXPECT_EQ(page->save(), "legacy.txt cannot be saved from Kivo Studio.");
        EXPECT_EQ(contentOf(page->filePath()), c.bytes);

        // Once the file holds UTF-8 again, the page is an editor again.
        writeRaw(page->filePath(), "caf\xC3\xA9\n");
        ASSERT_EQ(page->reload(), "");
        // The label found before the reload is still in use here: the page hides its banner and
        // does not delete it.
        EXPECT_FALSE(notice->isVisibleTo(page.get()));
        EXPECT_FALSE(codeEditor(*page)->isReadOnly());
        EXPECT_TRUE(page->canSave());
        EXPECT_EQ(page->text(), QString::fromUtf8("caf\xC3\xA9\n"));
    }
}

TEST_F(TextDocumentEditorTest, PreviewLinksOpenOnlyWebAndMailLinks) {
    auto page = open("docs/README.md", "# Top\n\n[web](https://example.com)\n");
    auto* preview = page->findChild<MarkdownPreview*>();
    ASSERT_NE(preview, nullptr);
    kivo::studio::test::RecordingLauncher launcher;
    // The log sits in an optional so that it can be destroyed before the checks, once its lines
    // have been copied.
    std::optional<kivo::studio::test::CategoryLog> log;
    log.emplace("kivo.editors");
    const struct {
        QString link;
        bool opened;
    } cases[] = {
        {"https://example.com/a?b=1", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"mailto:actuary@example.com", true},
        {"file:///etc/passwd", false},
        {"smb://server/share", false},
        {"myapp://run?cmd=x", false},
        {"javascript:alert(1)", false},
        {"other.md", false},
        {"../results/run.json", false},
        {"#top", false},
    };
    QStringList expected;
    for (const auto& c : cases) {
        // Emitting the signal stands in for a click and needs no link of that kind in the
        // document.
        emit preview->anchorClicked(QUrl(c.link));
        if (c.opened)
            expected << "open " + QUrl(c.link).toString();
    }
    const QStringList lines = log->lines();
    log.reset();
    EXPECT_EQ(launcher.launches, expected);
    // Every ignored link but the page's own anchor is logged.
    EXPECT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines.first().contains("file:///etc/passwd"));
}

} // namespace
