#pragma once

#include <QDialog>
#include <QString>

namespace kivo::studio {

// What the studio is, which build runs and on what: a header, the build, toolkit and platform
// details, and the toolkit's licence notice, with a button that copies the details.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

    // Eight lines joined by line feeds, none at the end; computed afresh on every call.
    static QString buildDetails();
};

} // namespace kivo::studio
