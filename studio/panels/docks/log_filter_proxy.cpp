/*
 * Decides row by row which log entries stay visible: a new level or text is stored and triggers
 * one refiltering, which ranks the entry's message type first and searches its cells only if that
 * passes.
 */
#include "studio/panels/docks/log_filter_proxy.h"

#include "studio/log_model.h"

namespace kivo::studio {

LogFilterProxy::LogFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

// Qt's own numbers do not follow severity: QtInfoMsg is 4, above QtFatalMsg at 3, so comparing raw
// types would rank info highest.
int LogFilterProxy::rank(int messageType) {
    switch (messageType) {
    case QtDebugMsg:
        return 0;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    default:
        return 1;
    }
}

void LogFilterProxy::setFilter(int minimumRank, const QString& searchText) {
    minimumRank_ = minimumRank;
    searchText_ = searchText;
    invalidateFilter();
}

bool LogFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QAbstractItemModel* source = sourceModel();
    const int level = source->index(sourceRow, 0, sourceParent).data(LogModel::kLevelRole).toInt();
    if (rank(level) < minimumRank_)
        return false;
    if (searchText_.isEmpty())
        return true;
    for (int column = 0; column < source->columnCount(sourceParent); ++column) {
        if (source->index(sourceRow, column, sourceParent)
                .data()
                .toString()
                .contains(searchText_, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace kivo::studio
