/*
 * Connects a code editor to a file on disk and to the checks on its text. Loading decodes the
 * bytes, reduces CR LF to LF and fills the editor; saving takes the text back out, restores the
 * line ends and writes the file. Typing marks the page modified and restarts one timer, whose
 * timeout validates and refreshes the preview together. Validation leaves its findings in
 * problems_, from which the error line and the label under the editor are set. The flags crlf_ and
 * notUtf8_ come from the last successful read and govern saving.
 */
#include "studio/editors/text/text_document_editor.h"

#include "studio/editors/text/code_editor.h"
#include "studio/editors/text/json_highlighter.h"
#include "studio/editors/text/markdown_preview.h"

#include "core/file_io.h"
#include "core/project_validator.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QSplitter>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

namespace kivo::studio {

namespace {

bool hasSuffix(const QString& path, QLatin1StringView suffix) {
    return path.endsWith(suffix, Qt::CaseInsensitive);
}

bool isMarkdown(const QString& path) {
    return hasSuffix(path, QLatin1StringView(".md")) ||
           hasSuffix(path, QLatin1StringView(".markdown"));
}

bool isJson(const QString& path) {
    return hasSuffix(path, QLatin1StringView(".json"));
}

} // namespace

TextDocumentEditor::TextDocumentEditor(const QString& filePath, ObjectKind kind,
                                       const QString& objectName, QWidget* parent)
    : DocumentEditor(filePath, kind, parent), codeEditor_(new CodeEditor(nullptr)),
      encodingNotice_(nullptr), validation_(nullptr), validationTimer_(new QTimer(this)),
      expectedName_(objectName) {
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    encodingNotice_ = makeEncodingNotice(content);
    layout->addWidget(encodingNotice_, 0);

    codeEditor_->setObjectName(QStringLiteral("codeEditor"));
    if (isJson(filePath))
        new JsonHighlighter(codeEditor_->document());
    if (isMarkdown(filePath)) {
        auto* splitter = new QSplitter(Qt::Horizontal, content);
        preview_ = new MarkdownPreview(splitter);
        // Index 0 puts the editor left of the preview, which joined the splitter as its child. The
        // editor was made without a parent and gets one here.
        splitter->insertWidget(0, codeEditor_);
        splitter->setStretchFactor(0, 1);
        splitter->setStretchFactor(1, 1);
        layout->addWidget(splitter, 1);
    } else {
        codeEditor_->setParent(content);
        layout->addWidget(codeEditor_, 1);
    }

    validation_ = new QLabel(content);
    validation_->setContentsMargins(8, 3, 8, 3);
    // Markup in a message shows as typed instead of being rendered.
    validation_->setTextFormat(Qt::PlainText);
    validation_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    validation_->hide();
    layout->addWidget(validation_, 0);
    setContentWidget(content);

    validationTimer_->setSingleShot(true);
    validationTimer_->setInterval(kValidationDelayMs);
    connect(validationTimer_, &QTimer::timeout, this, [this] {
        validateNow();
        updatePreview();
    });
    connect(codeEditor_, &QPlainTextEdit::textChanged, this, &TextDocumentEditor::documentChanged);
    connect(codeEditor_, &QPlainTextEdit::cursorPositionChanged, this,
            &DocumentEditor::statusTextChanged);
}

QString TextDocumentEditor::text() const {
    // The raw text, since the plain-text export would turn no-break spaces into spaces. Each
    // block is one line of the file; a U+2028 inside a block is the file's own character.
    QString text = codeEditor_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void TextDocumentEditor::setText(const QString& text) {
    codeEditor_->setPlainText(text);
    setModified(true);
    validateNow();
    updatePreview();
}

bool TextDocumentEditor::canSave() const {
    // Decoding has replaced the invalid bytes, so writing the text back would lose them.
    return !notUtf8_;
}

void TextDocumentEditor::goToLine(int line) {
    codeEditor_->goToLine(line);
}

QString TextDocumentEditor::statusText() const {
    return tr("Ln %1, Col %2 · UTF-8 · %3")
        .arg(codeEditor_->currentLine())
        .arg(codeEditor_->currentColumn())
        .arg(crlf_ ? QStringLiteral("CRLF") : QStringLiteral("LF"));
}

void TextDocumentEditor::documentChanged() {
    // setPlainText() in loadFromDisk() also raises textChanged; a load is not an edit.
    if (loading_)
        return;
    setModified(true);
    // Starting a running timer restarts it: keystrokes at 0 and 200 ms give one validation at 550
    // ms.
    validationTimer_->start();
}

QString TextDocumentEditor::loadFromDisk() {
    const Outcome<QByteArray> read = io::readFile(filePath(), kFileLimit);
    if (!read)
        return failureText(read.error);

    // One call over the whole file, so a sequence cut off at its end counts as invalid; a
    // byte-order mark stays in the text, so a save writes it back.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*read);
    notUtf8_ = decoder.hasError();
    // One CR LF is enough: a file with mixed line ends is saved with CR LF throughout.
    crlf_ = text.contains(QLatin1String("\r\n"));
    if (crlf_)
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));

    const int line = codeEditor_->currentLine();
    loading_ = true;
    codeEditor_->setPlainText(text);
    codeEditor_->document()->setModified(false);
    loading_ = false;
    if (line > 1)
        codeEditor_->goToLine(line);

    // Comes before validateNow(), whose setErrorLine() rebuilds the highlights and so drops the
    // cursor line in a read-only page.
    codeEditor_->setReadOnly(notUtf8_);
    encodingNotice_->setVisible(notUtf8_);
    validateNow();
    updatePreview();
    return {};
}

QString TextDocumentEditor::saveToDisk() {
    QString content = text();
    // The final newline is added before the line ends are converted, so it becomes CR LF too. An
    // empty text stays empty, and the editor's own text is not changed.
    if (!content.isEmpty() && !content.endsWith(QLatin1Char('\n')))
        content += QLatin1Char('\n');
    if (crlf_)
        content.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QString error = io::writeFileAtomic(filePath(), content.toUtf8());
    validateNow();
    return error;
}

void TextDocumentEditor::validateNow() {
    problems_.clear();
    const QString fileName = QFileInfo(filePath()).fileName();
    // Definition files and the project manifest go to the validator with their kind and expected
    // name; other .json files are just parsed.
    if (isJsonObjectKind(kind()) || kind() == ObjectKind::Project) {
        problems_ =
            ProjectValidator::validateObjectFile(fileName, text().toUtf8(), kind(), expectedName_);
    } else if (isJson(filePath())) {
        const QString content = text();
        QJsonParseError error;
        QJsonDocument::fromJson(content.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError && !content.trimmed().isEmpty())
            problems_.append({Problem::Severity::Error, fileName, tr("Not valid JSON."), 0});
    }

    codeEditor_->setErrorLine(problems_.isEmpty() ? 0 : problems_.first().line);
    const QString line = validationText();
    validation_->setText(line);
    validation_->setVisible(!line.isEmpty());
    emit statusTextChanged();
}

QString TextDocumentEditor::validationText() const {
    if (problems_.isEmpty())
        return isJson(filePath()) ? tr("✓ Valid") : QString();
    const Problem& first = problems_.first();
    QString line = first.severity == Problem::Severity::Error ? tr("✗ ") : tr("⚠ ");
    if (first.line >= 1)
        line += tr("Line %1: ").arg(first.line);
    line += first.message;
    if (problems_.size() > 1)
        line += tr("  (+%1 more)").arg(problems_.size() - 1);
    return line;
}

void TextDocumentEditor::updatePreview() {
    if (preview_)
        preview_->setMarkdown(codeEditor_->toPlainText());
}

} // namespace kivo::studio
