#pragma once

#include "core/object_kind.h"

#include <QDeadlineTimer>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kivo::studio {

// The base of every page in the main window's editor tabs: the page's file and kind, the
// modified flag, the external-change banner, and the protocol of loading, saving, reloading
// and being told that the file changed on disk. Subclasses build their content, hand it to
// setContentWidget, and implement loadFromDisk and saveToDisk. GUI thread.
class DocumentEditor : public QWidget {
    Q_OBJECT

public:
    // A change notice this long after the page's own write is taken as that write.
    static constexpr int kSelfWriteGuardMs = 500;

    DocumentEditor(const QString& filePath, ObjectKind kind, QWidget* parent);

    const QString& filePath() const { return filePath_; }
    ObjectKind kind() const { return kind_; }
    bool isModified() const { return modified_; }

    // The file name: the last component of the path.
    QString title() const;

    virtual bool canSave() const;
    virtual void goToLine(int line);
    virtual QString statusText() const;

    void setModified(bool modified);
    // Loads the file again; on success the page is unmodified and the banner hidden.
    // Returns the error text, empty on success.
    QString reload();
    // Writes the file unless the page is a view; returns the error text, empty on success.
    QString save();
    // Called when the watched file changed, was replaced or disappeared.
    void handleExternalChange();
    void showBanner(const QString& text, bool offerReload);
    // Gives a widget the banner's look: a filled #fff3cd background with #664d03 text.
    static void paintAsBanner(QWidget* widget);
    // The hidden notice a page shows above its content when its file is not valid UTF-8 text,
    // which it then shows read-only and never saves.
    static QLabel* makeEncodingNotice(QWidget* parent);
    // Re-points the page after its file was renamed; neither reloads nor changes the kind.
    void setFilePath(const QString& filePath);

signals:
    void modificationChanged(bool modified);
    void saved();
    void statusTextChanged();

protected:
    void setContentWidget(QWidget* content);

    // Reads the file into the page without touching the modified flag or the banner; the
    // error text (a complete sentence), empty on success.
    virtual QString loadFromDisk() = 0;
    // Writes the page to the file; the error text, empty on success.
    virtual QString saveToDisk() = 0;

private:
    void reloadFromBanner();

    QString filePath_;
    ObjectKind kind_;
    bool modified_ = false;
    // Asked when a notice comes, never cleared by a timer: on a busy machine such a timer may
    // run only after a notice of a later change, which would then be lost.
    QDeadlineTimer selfWriteGuard_;
    QVBoxLayout* layout_;
    QFrame* banner_;
    QLabel* bannerText_;
    QPushButton* reloadButton_;
};

} // namespace kivo::studio
