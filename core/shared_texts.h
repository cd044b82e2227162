#pragma once

#include <QHash>
#include <QString>
#include <QStringView>

namespace kivo {

// Portfolios repeat a few values down many columns (codes, sex, classes, counts). One column's
// texts share one string per distinct short value until the column proves to hold many
// distinct values; from then on its texts are plain copies, as are long texts. Used from one
// thread.
class SharedTexts {
public:
    QString text(QStringView cell);

private:
    QHash<QStringView, QString> shared_; // each key views the text of its own value
    bool open_ = true;
};

} // namespace kivo
