#pragma once

#include "studio/editors/document_editor.h"

class QLabel;

namespace kivo::studio {

// The read-only page of a file that has no editor, or whose editor could not load it: the
// kind's icon, the file's name, kind, size and modification time, a reason line, and buttons
// that hand the file to the desktop. It never writes its file.
class ExternalFileView : public DocumentEditor {
    Q_OBJECT

public:
    ExternalFileView(const QString& filePath, ObjectKind kind, const QString& reason,
                     QWidget* parent);
    // The page shown in place of an editor that could not load the file, `error` its reason.
    static ExternalFileView* standIn(const QString& filePath, ObjectKind kind, const QString& error,
                                     QWidget* parent);

    // Whether the page stands in for an editor that could not load the file: when the file
    // changes, the page is built anew, so that the editor takes over once the file loads.
    bool isStandIn() const { return standIn_; }
    bool canSave() const override;

protected:
    QString loadFromDisk() override;
    QString saveToDisk() override;

private:
    QLabel* information_;
    QString reason_;
    bool standIn_ = false;
};

} // namespace kivo::studio
