/*
 * Shows a file that is not edited here as an icon, a block of details and two buttons that hand
 * its path to the desktop. The constructor only builds the widgets; loadFromDisk fills in the
 * details from the file's metadata and does not read its contents. The reason text is kept from
 * construction and printed under the details at each load.
 */
#include "studio/editors/external_file_view.h"

#include "studio/icons.h"
#include "studio/plain_text.h"
#include "studio/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo::studio {

namespace {

constexpr int kIconSize = 48;

} // namespace

ExternalFileView::ExternalFileView(const QString& filePath, ObjectKind kind, const QString& reason,
                                   QWidget* parent)
    : DocumentEditor(filePath, kind, parent), information_(new QLabel), reason_(reason) {
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);

    auto* icon = new QLabel(content);
    icon->setPixmap(icons::forKind(kind).pixmap(kIconSize, kIconSize));
    icon->setAlignment(Qt::AlignCenter);

    // The label was created in the initializer list, before `content` existed, so it gets its
    // parent only here.
    information_->setParent(content);
    information_->setAlignment(Qt::AlignCenter);
    information_->setWordWrap(true);
    information_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* open = new QPushButton(tr("Open with Default Application"), content);
    auto* reveal = new QPushButton(platform::revealActionText(), content);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(open);
    buttons->addWidget(reveal);
    buttons->addStretch(1);

    // One part of stretch above and two below place the block a third of the way down the spare
    // height.
    layout->addStretch(1);
    layout->addWidget(icon);
    layout->addWidget(information_);
    layout->addLayout(buttons);
    layout->addStretch(2);
    setContentWidget(content);

    // The path is asked for at the click rather than captured, so both buttons follow a rename
    // made through setFilePath.
    connect(open, &QPushButton::clicked, this,
            [this] { platform::openWithDefaultApplication(this->filePath()); });
    connect(reveal, &QPushButton::clicked, this,
            [this] { platform::revealInFileManager(this->filePath()); });
}

ExternalFileView* ExternalFileView::standIn(const QString& filePath, ObjectKind kind,
                                            const QString& error, QWidget* parent) {
    auto* page = new ExternalFileView(filePath, kind, error, parent);
    // The flag is set nowhere else, so a page made with the plain constructor reports isStandIn as
    // false.
    page->standIn_ = true;
    return page;
}

bool ExternalFileView::canSave() const {
    return false;
}

QString ExternalFileView::loadFromDisk() {
    const QFileInfo info(filePath());
    // Returning before setText leaves the label with the text of the last successful load.
    if (!info.exists())
        return tr("File not found: %1").arg(QDir::toNativeSeparators(filePath()));
    // The label shows HTML, so the file name and the reason are quoted first. In an English locale
    // a file of 1536 bytes is listed as 1.50 KiB.
    const QLocale locale;
    // One pass over the placeholders, so a '%' inside a value is shown unchanged.
    information_->setText(
        QStringLiteral("<b>%1</b><br>%2 · %3 · modified %4<br><br>%5")
            .arg(htmlQuoted(info.fileName()), displayName(kind()),
                 locale.formattedDataSize(info.size(), 2, QLocale::DataSizeIecFormat),
                 locale.toString(info.lastModified(), QLocale::ShortFormat), htmlQuoted(reason_)));
    return {};
}

QString ExternalFileView::saveToDisk() {
    return tr("This file is read-only in Kivo Studio.");
}

} // namespace kivo::studio
