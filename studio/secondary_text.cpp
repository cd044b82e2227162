/*
 * Derives a quieter text colour from a palette by mixing WindowText with Window and measuring the
 * result against both Window and Base. The span and label helpers both take their colour from that
 * one search, so they match for equal palettes.
 */
#include "studio/secondary_text.h"

#include <QLabel>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace kivo::studio {

namespace {

// Readable secondary text needs at least this contrast; normal text a little more.
constexpr double kLeastContrast = 4.5;
// The share of the background in the blend tried first, and each step back towards WindowText.
constexpr int kQuietestShare = 45;
constexpr int kShareStep = 5;

// Undoes the sRGB transfer curve for a channel from 0 to 1, since luminance is a weighted sum of
// linear light.
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// Adding 50 rounds to the nearest integer: black on white at a share of 45 gives (255 * 45 + 50) /
// 100 = 115.
QColor blend(const QColor& ink, const QColor& paper, int paperShare) {
    const auto mix = [paperShare](int a, int b) {
        return (a * (100 - paperShare) + b * paperShare + 50) / 100;
    };
    return QColor(mix(ink.red(), paper.red()), mix(ink.green(), paper.green()),
                  mix(ink.blue(), paper.blue()));
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor secondaryTextColor(const QPalette& palette) {
    const QColor ink = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    // Goes from the quietest blend to the strongest, so the first to pass is the quietest allowed.
    // Black on white stops at once, as grey 115 has a contrast of about 4.7.
    for (int share = kQuietestShare; share > 0; share -= kShareStep) {
        const QColor quieter = blend(ink, window, share);
        if (std::min(contrastRatio(quieter, window), contrastRatio(quieter, base)) >=
            kLeastContrast)
            return quieter;
    }
    return ink;
}

QString secondarySpan(const QString& html, const QPalette& palette) {
    // The two-argument arg() fills both places in one pass, so a %1 within html survives. The html
    // is inserted unescaped.
    return QStringLiteral("<span style='color:%1'>%2</span>")
        .arg(secondaryTextColor(palette).name(), html);
}

// A second call would start from the colour already blended.
void showAsSecondaryText(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
    label->setPalette(palette);
}

} // namespace kivo::studio
