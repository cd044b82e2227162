#include "core/decimal_text.h"

#include <charconv>

namespace kivo {

// Plain decimals (an optional minus, digits, an optional fraction) short enough that they can
// neither overflow nor underflow take std::from_chars, which rounds correctly just as Qt's
// converter does but without its per-call set-up; every other form goes to Qt.
bool readDecimal(QStringView text, double& value) {
    constexpr qsizetype kPlainLimit = 32;
    char plain[kPlainLimit];
    const qsizetype size = text.size();
    bool isPlain = size > 0 && size <= kPlainLimit;
    bool digits = false;
    bool point = false;
    for (qsizetype i = 0; isPlain && i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            digits = true;
        } else if (c == u'.' && !point && digits) {
            point = true;
            digits = false; // a fraction needs digits of its own
        } else if (!(c == u'-' && i == 0)) {
            isPlain = false;
        }
        plain[i] = char(c);
    }
    if (isPlain && digits) {
        return std::from_chars(plain, plain + size, value).ec == std::errc();
    }
    bool ok = false;
    value = text.toDouble(&ok);
    return ok;
}

} // namespace kivo
