#pragma once

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace kivo::studio::test {

// Two icons draw the same 16-pixel picture.
inline bool sameIcon(const QIcon& shown, const QIcon& expected) {
    return shown.pixmap(16).toImage() == expected.pixmap(16).toImage();
}

// The push button inside `widget` with exactly this text, or null.
inline QPushButton* buttonWithText(const QWidget& widget, const char* text) {
    for (QPushButton* button : widget.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String(text))
            return button;
    }
    return nullptr;
}

// The first label inside `widget` that labels no field (form labels have a buddy), or null.
inline QLabel* freeLabel(const QWidget& widget) {
    for (QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->buddy() == nullptr)
            return label;
    }
    return nullptr;
}

// The text of that label.
inline QString freeLabelText(const QWidget& widget) {
    const QLabel* label = freeLabel(widget);
    return label ? label->text() : QString();
}

} // namespace kivo::studio::test
