/*
 * Keeps the user's settings in a QSettings store that is opened for the access at hand and dropped
 * afterwards. The one piece of shared state is the chosen file path: openStore() looks at it on
 * each call, so useStoreFile() has to run before the settings it should redirect are touched.
 * Project paths that go into the recent list are cleaned first, which lets them be compared as
 * plain text.
 */
#include "studio/app_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace kivo::studio {

namespace {

struct Keys {
    const QString recent = QStringLiteral("projects/recent");
    const QString defaultLocation = QStringLiteral("projects/defaultLocation");
    const QString reopenLast = QStringLiteral("projects/reopenLast");
    const QString last = QStringLiteral("projects/last");
    const QString fontPointSize = QStringLiteral("editor/fontPointSize");
    const QString minimumLevel = QStringLiteral("log/minimumLevel");
    const QString geometry = QStringLiteral("window/geometry");
    const QString state = QStringLiteral("window/state");
    const QString layoutVersion = QStringLiteral("window/layoutVersion");
};

// Built on first use, so the keys do not depend on the order in which static objects are set up.
const Keys& keys() {
    static const Keys k;
    return k;
}

constexpr int kMaxRecentProjects = 10;
constexpr int kMinFontPointSize = 6;
constexpr int kMaxFontPointSize = 48;
constexpr int kDefaultFontPointSize = 12;

int clampFontPointSize(int points) {
    return std::clamp(points, kMinFontPointSize, kMaxFontPointSize);
}

QString& chosenStoreFile() {
    static QString file;
    return file;
}

void writeRecent(const QStringList& list) {
    AppSettings::openStore()->setValue(keys().recent, list);
}

} // namespace

// A store that is already open keeps the file it was opened with; only later openStore() calls
// follow the new path.
void AppSettings::useStoreFile(const QString& iniFile) {
    chosenStoreFile() = iniFile;
}

QString AppSettings::storeFile() {
    return chosenStoreFile();
}

std::unique_ptr<QSettings> AppSettings::openStore() {
    const QString& file = chosenStoreFile();
    // Without a chosen file, QSettings finds the store from the organisation and application names
    // set on QCoreApplication.
    if (file.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

QString AppSettings::cleanAbsolutePath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QStringList AppSettings::recentProjects() {
    return openStore()->value(keys().recent).toStringList();
}

void AppSettings::addRecentProject(const QString& projectRoot) {
    const QString root = cleanAbsolutePath(projectRoot);
    QStringList list = recentProjects();
    // Removing the cleaned path first keeps a root from being listed twice: with A, B, C stored,
    // adding C gives C, A, B, while an eleventh root pushes the oldest out.
    list.removeAll(root);
    list.prepend(root);
    while (list.size() > kMaxRecentProjects)
        list.removeLast();
    writeRecent(list);
}

void AppSettings::removeRecentProject(const QString& projectRoot) {
    QStringList list = recentProjects();
    // Entries match by exact text, so the path needs the same cleaning it had when it was added.
    list.removeAll(cleanAbsolutePath(projectRoot));
    writeRecent(list);
}

void AppSettings::clearRecentProjects() {
    openStore()->remove(keys().recent);
}

QString AppSettings::defaultProjectLocation() {
    const QString stored = openStore()->value(keys().defaultLocation).toString();
    // A stored folder that is gone for now stays in the store and is used again once it is back.
    // The fallback folder is not created here.
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        return stored;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("Kivo Projects"));
}

void AppSettings::setDefaultProjectLocation(const QString& folder) {
    openStore()->setValue(keys().defaultLocation, folder);
}

bool AppSettings::reopenLastProject() {
    return openStore()->value(keys().reopenLast, true).toBool();
}

void AppSettings::setReopenLastProject(bool reopen) {
    openStore()->setValue(keys().reopenLast, reopen);
}

QString AppSettings::lastProject() {
    return openStore()->value(keys().last).toString();
}

void AppSettings::setLastProject(const QString& projectRoot) {
    openStore()->setValue(keys().last,
                          projectRoot.isEmpty() ? QString() : cleanAbsolutePath(projectRoot));
}

int AppSettings::editorFontPointSize() {
    // Limited on reading too, as the store can be edited by hand: 200 reads as 48, 0 as 6, and a
    // missing key as 12.
    return clampFontPointSize(
        openStore()->value(keys().fontPointSize, kDefaultFontPointSize).toInt());
}

void AppSettings::setEditorFontPointSize(int points) {
    openStore()->setValue(keys().fontPointSize, clampFontPointSize(points));
}

QtMsgType AppSettings::minimumLogLevel() {
    const int stored = openStore()->value(keys().minimumLevel, int(QtInfoMsg)).toInt();
    // QtInfoMsg is 4, above QtFatalMsg at 3, so the numbers do not rank by severity. A stored 4 or
    // 9 takes the default branch.
    switch (stored) {
    case QtDebugMsg:
    case QtWarningMsg:
    case QtCriticalMsg:
    case QtFatalMsg:
        return QtMsgType(stored);
    default:
        return QtInfoMsg;
    }
}

void AppSettings::setMinimumLogLevel(QtMsgType level) {
    openStore()->setValue(keys().minimumLevel, int(level));
}

QByteArray AppSettings::windowGeometry() {
    return openStore()->value(keys().geometry).toByteArray();
}

QByteArray AppSettings::windowState() {
    const auto settings = openStore();
    // A missing version reads as 0, not 1, so a state saved without one is left unused.
    if (settings->value(keys().layoutVersion, 0).toInt() != kLayoutVersion)
        return {};
    return settings->value(keys().state).toByteArray();
}

void AppSettings::saveWindowLayout(const QByteArray& geometry, const QByteArray& state) {
    const auto settings = openStore();
    settings->setValue(keys().geometry, geometry);
    settings->setValue(keys().state, state);
    settings->setValue(keys().layoutVersion, kLayoutVersion);
}

void AppSettings::clearWindowLayout() {
    const auto settings = openStore();
    settings->remove(keys().geometry);
    settings->remove(keys().state);
    settings->remove(keys().layoutVersion);
}

} // namespace kivo::studio
