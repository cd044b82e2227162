#pragma once

#include <QDockWidget>
#include <QJsonValue>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

namespace kivo::studio {

class ProjectSession;

// The "Properties" dock: what one path of the open project is - its kind, file facts, the
// content of a JSON definition, the shape of a CSV or TSV table and the problems the latest
// validation recorded for it. It follows the session: cleared when the project closes, shown
// again after every finished scan. GUI thread; every read is synchronous and bounded (tables up
// to 4 MiB, JSON down to depth 5 and 200 array items).
class PropertiesDock : public QDockWidget {
    Q_OBJECT

public:
    // `session` is not owned and must outlive the dock.
    explicit PropertiesDock(ProjectSession* session, QWidget* parent = nullptr);

    // Shows `absolutePath`; with an empty path or no project open the tree stays empty.
    void showPath(const QString& absolutePath);
    void clear();
    // Absolute; empty when none is shown.
    const QString& currentPath() const { return currentPath_; }

    // A bold, expanded top-level item spanning both columns.
    QTreeWidgetItem* section(const QString& title);
    // A name and value row; the value is also its tooltip.
    QTreeWidgetItem* add(QTreeWidgetItem* parent, const QString& name, const QString& value);
    // A value as a row, or an object or array as a subtree while `depth` is 5 or less.
    void addJson(QTreeWidgetItem* parent, const QString& name, const QJsonValue& value, int depth);

private:
    void addFileFacts(const QString& path);
    void addDefinition(const QString& path);
    void addTable(const QString& path);
    void addProblems(const QString& relativePath);

    ProjectSession* session_; // not owned
    QTreeWidget* tree_ = nullptr;
    QString currentPath_;
};

} // namespace kivo::studio
