#pragma once

#include <QAbstractFileIconProvider>
#include <QFileIconProvider>
#include <QString>

namespace kivo::studio {

// Icons of the explorer's Files tree: a file of a known object kind inside the project gets
// its kind's badge; folders, unclassified files and everything outside the project get the
// desktop's own file icons.
class KindIconProvider : public QAbstractFileIconProvider {
public:
    // Empty while no project is open.
    void setProjectRoot(const QString& root) { root_ = root; }
    const QString& projectRoot() const { return root_; }

    QIcon icon(QAbstractFileIconProvider::IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;

private:
    QString root_;
    // The desktop's icons, with the style's icons where the desktop has no theme.
    QFileIconProvider plain_;
};

} // namespace kivo::studio
