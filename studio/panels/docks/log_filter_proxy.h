#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <QtGlobal>

namespace kivo::studio {

// The output dock's view of the log: the rows at or above a minimum level that contain a search
// text in any column, ignoring case.
class LogFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit LogFilterProxy(QObject* parent = nullptr);

    // debug 0, info 1, warning 2, critical 3, fatal 4; any other value counts as info.
    static int rank(int messageType);

    // Refilters once for both; an empty text accepts every row of a high enough level.
    void setFilter(int minimumRank, const QString& searchText);
    int minimumRank() const { return minimumRank_; }
    const QString& searchText() const { return searchText_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int minimumRank_ = 1;
    QString searchText_;
};

} // namespace kivo::studio
