#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kivo::studio::test {

// Points the studio's settings at a file in a fresh empty folder for as long as it lives, so a
// test starts from defaults and never reads or writes the user's own settings; the store
// chosen before is back once it goes.
class IsolatedSettings {
public:
    IsolatedSettings();
    ~IsolatedSettings();
    IsolatedSettings(const IsolatedSettings&) = delete;
    IsolatedSettings& operator=(const IsolatedSettings&) = delete;

    QString folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previousFile_;
};

// Base of studio widget tests: fresh settings for every test.
class StudioTest : public ::testing::Test {
protected:
    IsolatedSettings settings_;
};

} // namespace kivo::studio::test
