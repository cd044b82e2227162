#pragma once

#include "core/model_point.h"
#include "core/model_point_field.h"
#include "core/packed_texts.h"
#include "core/shared_texts.h"

#include <QString>
#include <QStringView>

#include <array>
#include <vector>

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
    QString read(const std::vector<QStringView>& cells, qsizetype rowIndex,
                 ModelPoint& point) const;

private:
    QStringView cellOf(const std::vector<QStringView>& cells, MpField field) const;
    bool hasColumn(MpField field) const;
    QString rowLabel(qsizetype rowIndex) const;

    QString source_;
    Columns columns_;
    // Underwriting classes take a few values across a portfolio: they share one string per
    // value. Policy numbers are all different: they are kept side by side in shared blocks. Only the thread that reads the rows touches these.
    mutable SharedTexts classes_;
    mutable PackedTexts policyNumbers_;
};

} // namespace kivo
