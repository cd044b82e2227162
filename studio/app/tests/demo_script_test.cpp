// The README's main-job command on the example project: scripts/demo.sh with the build as it is.
#include "studio/testing/screen_capture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::studio::test {
namespace {

// The value of the output line "<label>: <value>".
QString printed(const QString& output, const QString& label) {
    // The multiline option lets ^ and $ match at line ends inside the output, and the label is
    // escaped so that its characters stand for themselves. Without a match the result is empty,
    // which makes the callers' checks fail.
    const QRegularExpression line(
        QStringLiteral("^%1: (.+)$").arg(QRegularExpression::escape(label)),
        QRegularExpression::MultilineOption);
    return line.match(output).captured(1);
}

TEST(DemoScriptTest, MainJobRunsTheStudyAndThePipelineAndShowsWhereTheyAre) {
    QTemporaryDir out;
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KIVO_BUILD_DIR", QStringLiteral(KIVO_BUILD_DIR));
    environment.remove("QT_QPA_PLATFORM"); // the script itself runs the studio offscreen
    script.setProcessEnvironment(environment);
    script.start("bash", {QStringLiteral(KIVO_SOURCE_DIR "/scripts/demo.sh"), "--no-build", "--out",
                          out.path()});
    // QProcess would give up after 30 seconds by default; 900000 ms allows 15 minutes for the
    // script with its study and pipeline. The wait also fails when bash cannot be started.
    ASSERT_TRUE(script.waitForFinished(900000));
    const QString output = QString::fromUtf8(script.readAllStandardOutput());
    // Fatal, because the checks below look up their paths in the output of a completed script.
    ASSERT_EQ(script.exitCode(), 0)
        << output.toStdString() << script.readAllStandardError().toStdString();

    const QString studyResults = printed(output, "Study results folder");
    const QString pipelineResults = printed(output, "Pipeline results folder");
    // Only the start of the folder name is compared; what follows the underscore is left open.
    EXPECT_TRUE(studyResults.startsWith(out.filePath("coastal_life/results/Valuation_")))
        << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(studyResults).filePath("summary.json")));
    EXPECT_TRUE(pipelineResults.startsWith(
        out.filePath("coastal_life/results/pipelines/AdminToModelPoints_")))
        << output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(pipelineResults).filePath("control_report.json")));

    for (const QString label : {"Study picture", "Pipeline picture"}) {
        const QString path = printed(output, label);
        const QImage picture(path);
        // A picture that is missing or cannot be read loads as a null image of size 0 x 0, so it
        // fails here as well.
        EXPECT_EQ(picture.size(), QSize(1600, 1000))
            << label.toStdString() << " " << path.toStdString();
        EXPECT_FALSE(isBlank(picture)) << label.toStdString();
    }
}

} // namespace
} // namespace kivo::studio::test
