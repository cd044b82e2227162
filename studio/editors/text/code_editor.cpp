/*
 * Draws a plain-text editor with a line-number gutter down its left side. The width worked out
 * from the line count becomes the viewport's left margin, and the gutter widget is laid over that
 * strip on resize. Scrolling and text changes reach the gutter through updateRequest, and it
 * paints by calling back into the editor, which walks the visible blocks. Cursor moves and a new
 * error line both end in updateExtraSelections(), which rebuilds the highlights from scratch.
 * Block numbers count from 0, line numbers from 1.
 */
#include "studio/editors/text/code_editor.h"

#include "studio/app_settings.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>

namespace kivo::studio {

namespace {

const QColor kErrorColour(0xd3, 0x2f, 0x2f);
constexpr int kCursorLineAlpha = 28;
constexpr int kErrorLineAlpha = 40;
constexpr int kGutterPadding = 12;
constexpr int kNumberRightMargin = 6;

// The gutter: paints itself through its code editor.
class LineNumberArea : public QWidget {
public:
    explicit LineNumberArea(CodeEditor* editor) : QWidget(editor), editor_(editor) {}

    QSize sizeHint() const override { return {editor_->lineNumberAreaWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { editor_->paintLineNumberArea(event); }

private:
    CodeEditor* editor_; // not owned: the gutter's parent
};

// Colours a whole line, not a stretch of text: the full-width property extends the background
// across the viewport, and the selection is dropped so that just the cursor's line takes the
// colour.
QTextEdit::ExtraSelection lineSelection(const QTextCursor& at, const QColor& colour) {
    QTextEdit::ExtraSelection selection;
    selection.format.setBackground(colour);
    selection.format.setProperty(QTextFormat::FullWidthSelection, true);
    selection.cursor = at;
    selection.cursor.clearSelection();
    return selection;
}

} // namespace

CodeEditor::CodeEditor(QWidget* parent)
    : QPlainTextEdit(parent), lineNumberArea_(new LineNumberArea(this)) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(AppSettings::editorFontPointSize());
    setFont(font);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabStopDistance(2 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));

    connect(this, &QPlainTextEdit::blockCountChanged, this,
            &CodeEditor::updateLineNumberAreaWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::updateLineNumberArea);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this,
            &CodeEditor::updateExtraSelections);
    // No signal has fired for the empty document yet, so the first margin and highlight are set by
    // hand.
    updateLineNumberAreaWidth();
    updateExtraSelections();
}

int CodeEditor::lineNumberAreaWidth() const {
    // Three digits are the least, so the margin stays put up to 999 lines; 1200 lines need four
    // digit widths plus the padding.
    const int digits = int(QString::number(qMax(1, blockCount())).size());
    return fontMetrics().horizontalAdvance(QLatin1Char('9')) * qMax(3, digits) + kGutterPadding;
}

void CodeEditor::updateLineNumberAreaWidth() {
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void CodeEditor::updateLineNumberArea(const QRect& rect, int dy) {
    if (dy != 0)
        lineNumberArea_->scroll(0, dy);
    else
        lineNumberArea_->update(0, rect.y(), lineNumberArea_->width(), rect.height());
    // A request covering the whole viewport can follow a change of font, so the width is worked
    // out again.
    if (rect.contains(viewport()->rect()))
        updateLineNumberAreaWidth();
}

void CodeEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect contents = contentsRect();
    lineNumberArea_->setGeometry(
        QRect(contents.left(), contents.top(), lineNumberAreaWidth(), contents.height()));
}

void CodeEditor::paintLineNumberArea(QPaintEvent* event) {
    QPainter painter(lineNumberArea_);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));

    const int cursorBlock = textCursor().blockNumber();
    QTextBlock block = firstVisibleBlock();
    // Block geometry is in document coordinates; contentOffset() turns it into viewport ones,
    // which match the gutter's vertically because the top margin is 0.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    // Stops at the first block below the area to repaint, or at the invalid block after the last.
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            const int number = block.blockNumber() + 1;
            if (number == errorLine_)
                painter.setPen(kErrorColour);
            else if (block.blockNumber() == cursorBlock)
                painter.setPen(palette().color(QPalette::Text));
            else
                painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
            painter.drawText(0, top, lineNumberArea_->width() - kNumberRightMargin,
                             fontMetrics().height(), Qt::AlignRight, QString::number(number));
        }
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
    }
}

void CodeEditor::setErrorLine(int line) {
    errorLine_ = line;
    updateExtraSelections();
    // The highlights repaint the text; the gutter is a separate widget and needs its own update to
    // recolour the number.
    lineNumberArea_->update();
}

void CodeEditor::goToLine(int line) {
    const QTextBlock block = document()->findBlockByNumber(qMax(1, line) - 1);
    if (!block.isValid())
        return;
    setTextCursor(QTextCursor(block));
    centerCursor();
    setFocus();
}

int CodeEditor::currentLine() const {
    return textCursor().blockNumber() + 1;
}

int CodeEditor::currentColumn() const {
    return textCursor().positionInBlock() + 1;
}

void CodeEditor::updateExtraSelections() {
    QList<QTextEdit::ExtraSelection> selections;
    if (!isReadOnly()) {
        QColor cursorLine = palette().color(QPalette::Highlight);
        cursorLine.setAlpha(kCursorLineAlpha);
        selections << lineSelection(textCursor(), cursorLine);
    }
    // The number is looked up anew at each rebuild; a line past the end gets no highlight and
    // errorLine_ keeps its value.
    if (errorLine_ > 0) {
        const QTextBlock block = document()->findBlockByNumber(errorLine_ - 1);
        if (block.isValid()) {
            QColor errorLine = kErrorColour;
            errorLine.setAlpha(kErrorLineAlpha);
            selections << lineSelection(QTextCursor(block), errorLine);
        }
    }
    setExtraSelections(selections);
}

void CodeEditor::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Read before the base class splits the block, after which the cursor is in the new one.
    const QString line = textCursor().block().text();
    qsizetype indent = 0;
    while (indent < line.size() && (line.at(indent) == u' ' || line.at(indent) == u'\t'))
        ++indent;
    // Shift+Return would break the line inside its block (U+2028): every break is a new block
    // here, so the gutter, the error line and the status count the file's lines.
    event->setModifiers(event->modifiers() & ~Qt::ShiftModifier);
    QPlainTextEdit::keyPressEvent(event);
    // The cursor is now at the start of the new block, so a line that began with two tabs passes
    // both on.
    if (indent > 0)
        insertPlainText(line.left(indent));
}

} // namespace kivo::studio
