#pragma once

#include <QPlainTextEdit>

namespace kivo::studio {

// The plain-text editing widget of the text pages: the user's fixed-width font, a gutter of
// line numbers, the cursor's line and one error line highlighted, automatic indentation on
// Enter, and a jump to a line that centres it. GUI thread.
class CodeEditor : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit CodeEditor(QWidget* parent);

    // Room for the digits of the line count (at least three) plus 12 pixels.
    int lineNumberAreaWidth() const;
    void paintLineNumberArea(QPaintEvent* event);

    // Marks the 1-based line as the error line; 0 clears the mark.
    void setErrorLine(int line);
    int errorLine() const { return errorLine_; }
    // Moves to the start of the 1-based line (below 1 counts as 1), centred, and takes the
    // focus; a line past the end changes nothing.
    void goToLine(int line);
    int currentLine() const;
    int currentColumn() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateLineNumberAreaWidth();
    void updateLineNumberArea(const QRect& rect, int dy);
    void updateExtraSelections();

    QWidget* lineNumberArea_;
    int errorLine_ = 0;
};

} // namespace kivo::studio
