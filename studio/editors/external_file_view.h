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

    bool canSave() const override;

protected:
    QString loadFromDisk() override;
    QString saveToDisk() override;

private:
    QLabel* information_;
    QString reason_;
};

} // namespace kivo::studio
