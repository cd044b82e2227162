#pragma once

#include <QString>

#include <optional>

// Numbers in the forms' table cells. They are read and shown in the C locale (a '.' decimal
// point, no group separators) whatever the user's locale, so a definition written on one
// machine reads the same on another. A text that is not a number is never read as 0: the forms
// refuse it and name the cell.
namespace kivo::studio {

// The finite number the trimmed text spells; nothing for any other text, the empty one included.
std::optional<double> cellNumber(const QString& text);
// The base-10 whole number the trimmed text spells when it fits in 32 bits; nothing otherwise.
std::optional<int> cellWholeNumber(const QString& text);
// The number in the general format with up to 6 significant digits.
QString numberCellText(double value);

} // namespace kivo::studio
