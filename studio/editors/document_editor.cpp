/*
 * Frames the editor of one file with a banner above its content, and keeps the content, the
 * modified flag and the file on disk in step. loadFromDisk() and saveToDisk() do the reading and
 * writing and report an error as text, empty on success; reload() and save() wrap them and clear
 * the flag and the banner only on success. handleExternalChange() chooses between ignoring a
 * change, reloading, and asking through the banner.
 */
#include "studio/editors/document_editor.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo::studio {

namespace {

QFrame* makeBanner(QWidget* parent) {
    auto* banner = new QFrame(parent);
    banner->setObjectName(QStringLiteral("externalChangeBanner"));
    banner->setFrameShape(QFrame::StyledPanel);
    DocumentEditor::paintAsBanner(banner);
    // An explicit hide keeps the banner hidden when its parent is shown.
    banner->hide();
    return banner;
}

} // namespace

// Members are initialised in the order the class declares them, so banner_ has to come before the
// label and the button that take it as parent. Nothing is loaded here.
DocumentEditor::DocumentEditor(const QString& filePath, ObjectKind kind, QWidget* parent)
    : QWidget(parent), filePath_(filePath), kind_(kind), layout_(new QVBoxLayout(this)),
      banner_(makeBanner(this)), bannerText_(new QLabel(banner_)),
      reloadButton_(new QPushButton(tr("Reload from Disk"), banner_)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    auto* keepButton = new QPushButton(tr("Keep My Changes"), banner_);
    bannerText_->setWordWrap(true);
    // Error texts carry paths, which are shown as written, never as markup.
    bannerText_->setTextFormat(Qt::PlainText);
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerLayout->setContentsMargins(8, 4, 8, 4);
    bannerLayout->addWidget(bannerText_, 1);
    bannerLayout->addWidget(reloadButton_, 0);
    bannerLayout->addWidget(keepButton, 0);
    connect(reloadButton_, &QPushButton::clicked, this, &DocumentEditor::reloadFromBanner);
    // Keeping the edits only hides the banner; the modified flag is left as it is, and a later
    // save writes over the file on disk.
    connect(keepButton, &QPushButton::clicked, banner_, &QWidget::hide);
    layout_->addWidget(banner_, 0);
}

QString DocumentEditor::title() const {
    return QFileInfo(filePath_).fileName();
}

bool DocumentEditor::canSave() const {
    return true;
}

void DocumentEditor::goToLine(int) {}

QString DocumentEditor::statusText() const {
    return {};
}

void DocumentEditor::setContentWidget(QWidget* content) {
    layout_->addWidget(content, 1);
}

void DocumentEditor::setModified(bool modified) {
    if (modified_ == modified)
        return;
    modified_ = modified;
    emit modificationChanged(modified);
}

QString DocumentEditor::reload() {
    const QString error = loadFromDisk();
    if (error.isEmpty()) {
        setModified(false);
        banner_->hide();
    }
    return error;
}

QString DocumentEditor::save() {
    if (!canSave())
        return tr("%1 cannot be saved from Kivo Studio.").arg(title());
    const QString error = saveToDisk();
    // Started whatever the write gave: a failed write may still have touched the file.
    selfWriteGuard_.setRemainingTime(kSelfWriteGuardMs, Qt::PreciseTimer);
    if (error.isEmpty()) {
        setModified(false);
        banner_->hide();
        emit saved();
    }
    return error;
}

void DocumentEditor::handleExternalChange() {
    // A change reported shortly after save() is taken as the editor's own write; without this
    // check a save could trigger a reload of what it just wrote.
    if (!selfWriteGuard_.hasExpired())
        return;
    if (!QFileInfo::exists(filePath_)) {
        showBanner(tr("This file was deleted or moved outside Kivo Studio. Save to recreate it."),
                   false);
        // With the flag set, a file that comes back takes the banner branch below instead of
        // silently replacing the text.
        setModified(true);
        return;
    }
    if (modified_) {
        showBanner(tr("This file changed on disk while you have unsaved edits."), true);
        return;
    }
    const QString error = reload();
    if (!error.isEmpty())
        showBanner(error, true);
}

void DocumentEditor::showBanner(const QString& text, bool offerReload) {
    bannerText_->setText(text);
    reloadButton_->setVisible(offerReload);
    banner_->show();
}

void DocumentEditor::paintAsBanner(QWidget* widget) {
    // A child widget fills itself with its palette's Window colour only when this is on.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(0xff, 0xf3, 0xcd));
    palette.setColor(QPalette::WindowText, QColor(0x66, 0x4d, 0x03));
    widget->setPalette(palette);
}

QLabel* DocumentEditor::makeEncodingNotice(QWidget* parent) {
    auto* notice = new QLabel(tr("This file is not valid UTF-8 text. It is shown read-only, and "
                                 "Kivo Studio will not save it, so no byte of it is lost."),
                              parent);
    notice->setObjectName(QStringLiteral("encodingBanner"));
    notice->setWordWrap(true);
    notice->setContentsMargins(8, 4, 8, 4);
    paintAsBanner(notice);
    notice->hide();
    return notice;
}

// Changes the path only: the text and the modified flag stay, and title() follows on its next
// call.
void DocumentEditor::setFilePath(const QString& filePath) {
    filePath_ = filePath;
    emit statusTextChanged();
}

void DocumentEditor::reloadFromBanner() {
    banner_->hide();
    const QString error = reload();
    // A failed reload leaves the modified flag as it was and brings the banner back with the
    // error, but without the reload button.
    if (!error.isEmpty())
        showBanner(error, false);
}

} // namespace kivo::studio
