#pragma once

#include "core/model_point.h"
#include "core/model_point_field.h"
#include "core/packed_texts.h"
#include "core/shared_texts.h"

#include <QString>
#include <QStringList>
#include <QStringView>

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
    // empty when the row is sound. The cells are a QStringList of a CsvDocument or the views
    // of a plain table's row (std::vector<QStringView>).
    template <typename Cells>
    QString read(const Cells& cells, qsizetype rowIndex, ModelPoint& point) const;

private:
    template <typename Cells> const auto& cellOf(const Cells& cells, MpField field) const;
    bool hasColumn(MpField field) const;
    QString rowLabel(qsizetype rowIndex) const;

    QString source_;
    Columns columns_;
    // Underwriting classes take a few values across a portfolio; read from views they share
    // one string per value. Policy numbers are all different; read from views they are kept
    // side by side in shared blocks. Only the thread that reads the rows touches these.
    mutable SharedTexts classes_;
    mutable PackedTexts policyNumbers_;
};

} // namespace kivo
