#pragma once

#include <QDockWidget>
#include <QString>

class QComboBox;
class QLineEdit;
class QTabWidget;
class QTableView;
class QTreeWidget;

namespace kivo::studio {

class LogFilterProxy;
class LogModel;
class ProjectSession;

// The "Output" dock: tab 0 lists the validation problems of the open project and asks for a
// problem's file to be opened; tab 1 shows the captured log filtered by level and search text,
// copies it as text and clears it. The minimum level is a user setting. GUI thread.
class OutputDock : public QDockWidget {
    Q_OBJECT

public:
    // Neither `session` nor `model` is owned; both must outlive the dock.
    OutputDock(ProjectSession* session, LogModel* model, QWidget* parent = nullptr);

    // Rebuilds the problem list, the Problems tab's title and icon from the session.
    void refreshProblems();
    // Passes the level list's choice and the trimmed search text to the log filter.
    void applyLogFilter();
    // Raise the dock on one tab; a hidden dock stays hidden.
    void showProblems();
    void showLog();

    // Puts the selected log rows, or every shown row when none is selected, oldest first, on
    // the clipboard as text.
    void copyLog();

signals:
    // `relativePath` as stored in the problem; `line` 1-based, 0 when it has none.
    void problemActivated(const QString& relativePath, int line);

private:
    QTabWidget* buildTabs();
    void followNewRows();

    ProjectSession* session_; // not owned
    LogModel* model_;         // not owned
    QTabWidget* tabs_ = nullptr;
    QTreeWidget* problemsView_ = nullptr;
    QComboBox* levelBox_ = nullptr;
    QLineEdit* searchEdit_ = nullptr;
    QTableView* logView_ = nullptr;
    LogFilterProxy* proxy_ = nullptr;
};

} // namespace kivo::studio
