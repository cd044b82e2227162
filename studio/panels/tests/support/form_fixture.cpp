#include "studio/panels/tests/support/form_fixture.h"

#include "core/object_type_registry.h"

#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>

namespace kivo::studio::test {

void FormFixture::SetUp() {
    QSignalSpy scanned(&session_, &ProjectSession::scanFinished);
    ASSERT_TRUE(session_.open(project_.root()).isEmpty());
    ASSERT_TRUE(scanned.wait(30000));
}

std::unique_ptr<ObjectFormDialog> FormFixture::openForm(const QString& relativePath) {
    QString error;
    const ObjectKind kind = ObjectTypeRegistry::classify(relativePath, false).kind;
    std::unique_ptr<ObjectFormDialog> dialog(
        ObjectFormDialog::create(project_.path(relativePath), kind, &session_, nullptr, &error));
    EXPECT_NE(dialog, nullptr) << error.toStdString();
    return dialog;
}

QString FormFixture::shownError(const QWidget& dialog) {
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("formError"));
    return label && !label->isHidden() ? label->text() : QString();
}

std::string FormFixture::fileText(const QString& relativePath) const {
    return project_.read(relativePath).toStdString();
}

std::string FormFixture::jsonText(const char* json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.toJson(QJsonDocument::Indented).toStdString();
}

} // namespace kivo::studio::test
