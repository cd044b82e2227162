#pragma once

#include "core/object_kind.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;

namespace kivo::studio {

class ProjectSession;

// The form editor of one object definition file: the object's keys as tabs of widgets, checked
// at Apply or OK and written back into the file, changing only the keys the form shows. Every
// write starts from the file as it is on disk at that moment, so an edit made meanwhile outside
// the dialog to a key the form does not show is kept. The forms of the five kinds that have one
// derive from it; the main window opens them through create and runs them modally.
//
// GUI thread only; the file is read and written synchronously in the calling slot.
class ObjectFormDialog : public QDialog {
    Q_OBJECT

public:
    // True for mortality tables, products, scenarios, run plans and run configurations.
    static bool hasForm(ObjectKind kind);
    // Reads the file and builds the form of its kind; null, with the reason in `error` when
    // that is not null, when the file cannot be read as a JSON object or the kind has no form.
    // The caller owns the dialog.
    static ObjectFormDialog* create(const QString& path, ObjectKind kind,
                                    const ProjectSession* session, QWidget* parent,
                                    QString* error = nullptr);

    // Validates the form and writes the file; true when it was written. A failure is shown in
    // the red label under the tabs and leaves the file as it was.
    bool applyChanges();
    // Closes the dialog only when the changes were written.
    void accept() override;

    // The names of the project's objects of `kind` in the latest scan, sorted without regard
    // to case, exact duplicates once; empty before the first scan.
    QStringList objectNames(ObjectKind kind) const;
    // The project-relative paths of the model point files of the latest scan, sorted without
    // regard to case.
    QStringList modelPointFiles() const;
    // Puts `table` into a new page with the optional hint above it and the add and remove
    // buttons below it, and returns the page.
    QWidget* makeRowEditor(QTableWidget* table, const QStringList& headers, const QString& hint);

    // Builds the frame; the forms are made only by create, which then calls buildForm.
    ObjectFormDialog(QString path, ObjectKind kind, QJsonObject object,
                     const ProjectSession* session, QWidget* parent);

signals:
    void saved(const QString& absolutePath);
    void editJsonRequested(const QString& absolutePath);

protected:
    // Builds the form's tabs from object() and ends by calling finishBuild.
    virtual void buildForm() = 0;
    // Checks the widgets in the form's fixed order and writes its keys into `target`, a copy of
    // the definition; the message of the first failed check, empty on success.
    virtual QString writeTo(QJsonObject& target) = 0;

    // Adds the documentation tab, always the last one.
    void finishBuild();

    const QString& path() const { return path_; }
    ObjectKind kind() const { return kind_; }
    const QJsonObject& object() const { return object_; }
    const ProjectSession* session() const { return session_; }
    QTabWidget* tabWidget() const { return tabWidget_; }

private:
    // "name" when it is a string, else the file name up to its first '.'.
    QString storedName() const;
    void showError(const QString& message);

    QString path_;
    ObjectKind kind_;
    QJsonObject object_;
    const ProjectSession* session_; // not owned; may be null when no project is open
    QTabWidget* tabWidget_ = nullptr;
    QPlainTextEdit* documentationEditor_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QDialogButtonBox* buttonBox_ = nullptr;
};

} // namespace kivo::studio
