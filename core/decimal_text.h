#pragma once

#include <QStringView>

namespace kivo {

// The number a text holds in the C locale, exactly as QStringView::toDouble reads it (same
// accepted forms, same bits), but fast for the plain decimals that fill data files. False when
// the text is not a number; the value is then unspecified.
bool readDecimal(QStringView text, double& value);

} // namespace kivo
