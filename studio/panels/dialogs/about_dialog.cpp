/*
 * Puts the studio's build, toolkit and platform details on show and lets the user copy them.
 * buildDetails gathers the lines as plain text; the constructor embeds them, escaped, in an HTML
 * view, and the copy button calls buildDetails again for the clipboard. The dialog holds no state
 * of its own, so a line added in buildDetails appears in both places.
 */
#include "studio/panels/dialogs/about_dialog.h"

#include "core/build_info.h"
#include "core/project_manifest.h"
#include "studio/icons.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QTextBrowser>
#include <QThread>
#include <QVBoxLayout>

namespace kivo::studio {

// qVersion reports the Qt library loaded at run time and QT_VERSION_STR the headers used at build
// time, so the Qt line reveals when the two differ.
QString AboutDialog::buildDetails() {
    const QStringList lines = {
        tr("Kivo Studio %1").arg(build::version()),
        tr("Build: %1 (%2), %3").arg(build::gitDescribe(), build::buildType(), build::buildDate()),
        tr("Commit: %1").arg(build::gitCommit()),
        tr("Compiler: %1").arg(build::compiler()),
        tr("Qt: %1 (built against %2)")
            .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)),
        tr("Project schema: %1").arg(ProjectManifest::kSchemaVersion),
        tr("OS: %1 (%2)").arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture()),
        tr("Logical cores: %1").arg(QThread::idealThreadCount()),
    };
    return lines.join(u'\n');
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About Kivo Studio"));
    setMinimumSize(520, 420);
    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(icons::application().pixmap(64, 64));
    header->addWidget(iconLabel);
    auto* title = new QLabel(
        tr("<h2>Kivo Studio</h2><p>Actuarial modelling, portfolio allocation and "
           "mortality-resilience analysis.</p>"),
        this);
    title->setWordWrap(true);
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto* details = new QTextBrowser(this);
    details->setObjectName(QStringLiteral("aboutDetails"));
    // Without this, a click on the licence link would make the text browser try to load the
    // address as its own document.
    details->setOpenExternalLinks(true);
    // The details are escaped because a < or & in them would be read as markup; the pre element
    // keeps the line feeds, which HTML would otherwise collapse into blanks.
    details->setHtml(
        QStringLiteral("<pre>%1</pre>").arg(buildDetails().toHtmlEscaped()) +
        tr("<h4>Third-party software</h4>") +
        tr("<p>Qt %1 — used under the GNU LGPL v3 (<a href=\"https://www.qt.io/licensing/\">"
           "qt.io/licensing</a>). Qt libraries are dynamically linked and may be replaced by "
           "the user.</p>")
            .arg(QString::fromLatin1(qVersion())));
    layout->addWidget(details, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A button with the action role emits neither accepted nor rejected, so copying leaves the
    // dialog open.
    auto* copy = buttons->addButton(tr("Copy Details"), QDialogButtonBox::ActionRole);
    connect(copy, &QPushButton::clicked, this,
            [] { QApplication::clipboard()->setText(buildDetails()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace kivo::studio
