/*
 * Builds the start page and keeps its recent list in step with AppSettings. Each project row
 * carries its root path under Qt::UserRole, and that path, not the row's text or number, is what
 * activation and removal work with. A row without a path, such as the placeholder, is ignored by
 * both. The buttons and an activated row only emit signals; removal is the one action that writes
 * to the settings, and it is followed by a full rebuild of the list.
 */
#include "studio/welcome_page.h"

#include "studio/app_settings.h"
#include "studio/icons.h"
#include "studio/secondary_text.h"

#include "core/build_info.h"
#include "core/project_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo::studio {

namespace {

constexpr int kSpacing = 18;
constexpr int kButtonHeight = 34;
constexpr int kApplicationIconSize = 56;

// Gives an empty string both for no item and for an item without a root, so callers need a single
// check.
QString rootOf(const QListWidgetItem* item) {
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QPushButton* requestButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(kButtonHeight);
    return button;
}

} // namespace

WelcomePage::WelcomePage(QWidget* parent) : QWidget(parent), recent_(new QListWidget(this)) {
    setObjectName(QStringLiteral("welcomePage"));

    auto* icon = new QLabel(this);
    icon->setPixmap(icons::application().pixmap(kApplicationIconSize, kApplicationIconSize));
    auto* title =
        new QLabel(tr("<span style='font-size:22pt; font-weight:600'>Kivo Studio</span><br>%1")
                       .arg(secondarySpan(tr("Version %1").arg(build::version()), palette())),
                   this);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);

    auto* newProject = requestButton(tr("New Project…"), this);
    newProject->setObjectName(QStringLiteral("welcomeNewProject"));
    auto* openProject = requestButton(tr("Open Project…"), this);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(newProject);
    buttonRow->addWidget(openProject);
    buttonRow->addStretch();

    recent_->setObjectName(QStringLiteral("recentProjects"));
    recent_->setMinimumSize(520, 220);
    // Makes the list emit customContextMenuRequested instead of handling the click itself. For a
    // scroll area the position is in viewport coordinates, which itemAt and the mapping in
    // showContextMenu expect.
    recent_->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* column = new QVBoxLayout;
    // Spare height is split 1 to 2 between this stretch and the last one, so 300 spare pixels put
    // 100 above the content and 200 below.
    column->addStretch(1);
    column->addLayout(titleRow);
    column->addSpacing(kSpacing);
    column->addLayout(buttonRow);
    column->addSpacing(kSpacing);
    column->addWidget(new QLabel(tr("<b>Recent projects</b>"), this));
    column->addWidget(recent_);
    column->addStretch(2);

    auto* page = new QHBoxLayout(this);
    page->addStretch(1);
    // The column gets three fifths of the width, but not less than its content needs: in a page
    // 800 wide that share would be 480, so the list's minimum of 520 wins.
    page->addLayout(column, 3);
    page->addStretch(1);

    connect(newProject, &QPushButton::clicked, this, &WelcomePage::newProjectRequested);
    connect(openProject, &QPushButton::clicked, this, &WelcomePage::openProjectRequested);
    connect(recent_, &QListWidget::itemActivated, this, &WelcomePage::activateItem);
    connect(recent_, &QWidget::customContextMenuRequested, this, &WelcomePage::showContextMenu);

    refreshRecent();
}

void WelcomePage::refreshRecent() {
    // Deletes the items as well, so no item pointer may be used after a refresh.
    recent_->clear();
    const QStringList roots = AppSettings::recentProjects();
    for (const QString& root : roots) {
        // Passing the list as parent appends the item and hands over its ownership.
        auto* item = new QListWidgetItem(icons::forKind(ObjectKind::Project),
                                         QFileInfo(root).fileName() + QLatin1Char('\n') +
                                             QDir::toNativeSeparators(root),
                                         recent_);
        item->setData(Qt::UserRole, root);
        if (!ProjectLayout::isProjectRoot(root)) {
            // A disabled item is not activated by mouse or keyboard, yet itemAt still finds it, so
            // the user can remove it.
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            item->setToolTip(tr("Not found — right-click to remove."));
        }
    }
    if (roots.isEmpty()) {
        auto* placeholder =
            new QListWidgetItem(tr("No recent projects yet. Create one to get started."), recent_);
        placeholder->setFlags(Qt::NoItemFlags);
    }
}

void WelcomePage::activateItem(QListWidgetItem* item) {
    // A copy of the path, not a reference into the item: the receiver may open the project and
    // refresh this page, which deletes the item while the signal is still being handled.
    const QString root = rootOf(item);
    if (!root.isEmpty())
        emit openRecentRequested(root);
}

void WelcomePage::showContextMenu(const QPoint& position) {
    const QString root = rootOf(recent_->itemAt(position));
    if (root.isEmpty())
        return;
    QMenu menu(this);
    const QAction* remove = menu.addAction(tr("Remove from List"));
    // exec blocks until the menu closes and gives null when it is dismissed, so nothing is removed
    // then.
    if (menu.exec(recent_->viewport()->mapToGlobal(position)) == remove) {
        AppSettings::removeRecentProject(root);
        refreshRecent();
    }
}

} // namespace kivo::studio
