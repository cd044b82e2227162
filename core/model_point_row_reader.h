#pragma once

#include "core/model_point.h"
#include "core/model_point_field.h"

#include <QString>
#include <QStringList>

#include <array>

namespace kivo {

// Turns one data row of a model point table into a point: defaults for missing cells, number
// conversion, range checks and the codes of sex and smoker status. Columns are found once per
// file; each row is then read by index without copying its cells.
class ModelPointRowReader {
public:
    static constexpr qsizetype kNoColumn = -1;
    using Columns = std::array<qsizetype, 12>; // by MpField value; kNoColumn when absent

    ModelPointRowReader(QString source, const Columns& columns);

    // Fills `point` from the row with the given 0-based index; returns the failure message,
    // empty when the row is sound.
    QString read(const QStringList& cells, qsizetype rowIndex, ModelPoint& point) const;

private:
    const QString& cellOf(const QStringList& cells, MpField field) const;
    bool hasColumn(MpField field) const;
    QString rowLabel(qsizetype rowIndex) const;

    QString source_;
    Columns columns_;
};

} // namespace kivo
