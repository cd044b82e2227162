#pragma once

#include <QWidget>

class QListWidget;
class QListWidgetItem;

namespace kivo::studio {

// The page in the main window's centre while no document is open: the product and its
// version, New Project and Open Project, and the recently opened projects from the user
// settings. It only asks; the main window creates and opens projects.
class WelcomePage : public QWidget {
    Q_OBJECT

public:
    explicit WelcomePage(QWidget* parent);

    // Rebuilds the recent list from the settings, most recent first. A root that no longer
    // holds a project stays listed, greyed, until the user removes it.
    void refreshRecent();

signals:
    void newProjectRequested();
    void openProjectRequested();
    void openRecentRequested(const QString& projectRoot);

private:
    void activateItem(QListWidgetItem* item);
    void showContextMenu(const QPoint& position);

    QListWidget* recent_;
};

} // namespace kivo::studio
