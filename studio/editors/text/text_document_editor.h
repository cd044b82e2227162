#pragma once

#include "studio/editors/document_editor.h"

#include "core/problem.h"

#include <QList>

class QLabel;
class QTimer;

namespace kivo::studio {

class CodeEditor;
class MarkdownPreview;

// The page of JSON definitions, the project manifest, Markdown and other plain-text files: the
// code editor, JSON colouring for ".json" files, a live preview beside Markdown files, and a
// one-line validation result that follows the text 350 ms after the last change. Keeps the
// file's line ends (LF or CR LF) and reads and writes UTF-8; a file that is not valid UTF-8 is
// shown read-only and never written back.
class TextDocumentEditor : public DocumentEditor {
    Q_OBJECT

public:
    static constexpr qint64 kFileLimit = 32LL * 1024 * 1024;
    static constexpr int kValidationDelayMs = 350;

    // `objectName`: the name a definition file is expected to carry.
    TextDocumentEditor(const QString& filePath, ObjectKind kind, const QString& objectName,
                       QWidget* parent);

    QString text() const;
    // Replaces the text, marks the page modified, validates at once and refreshes the preview.
    void setText(const QString& text);
    void validateNow();
    void updatePreview();
    const QList<Problem>& problems() const { return problems_; }

    bool canSave() const override;
    void goToLine(int line) override;
    QString statusText() const override;

protected:
    QString loadFromDisk() override;
    QString saveToDisk() override;

private:
    void documentChanged();
    QString validationText() const;

    CodeEditor* codeEditor_;
    MarkdownPreview* preview_ = nullptr;
    QLabel* encodingNotice_;
    QLabel* validation_;
    QTimer* validationTimer_;
    QString expectedName_;
    QList<Problem> problems_;
    bool crlf_ = false;
    bool loading_ = false;
    // The file last read was not valid UTF-8: shown read-only, never saved.
    bool notUtf8_ = false;
};

} // namespace kivo::studio
