#include "storage/database_target.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kivo;
using storage::DatabaseTarget;

namespace {

const QString kNoLocation = "Data source \"db\" has no location (connection string).";
const QString kPassword = "Data source \"db\" contains a password. Remove it and set "
                          "options.passwordEnv to the name of an environment variable instead.";

QJsonObject sourceWithLocation(const QString& location) {
    return QJsonObject{{"kind", "source"}, {"connector", "postgresql"}, {"location", location}};
}

} // namespace

TEST(DatabaseTargetFromSource, AcceptsOrRefusesLocations) {
    struct Case {
        const char* location;
        bool refused;
    };
    const Case cases[] = {
        {"host=db.example.com dbname=results user=kivo", false},
        {"password=secret host=db", true},
        {"host=db password=secret", true},
        {"host=db\tPASSWORD  =secret", true},
        {"Server=tcp:sql,1433;Database=r;Pwd=secret", true},
        {"Server=sql;Database=r;PWD =secret", true},
        {"Server=sql;UID=kivo; password=x", true},
        {"Server=sql;mypassword=abc", false},
        {"Server=sql;passwordless=1", false},
        {"host=db oldpwd=1", false},
        {"postgresql://kivo:secret@db.example.com/results", true},
        {"POSTGRESQL://Kivo:S3cret@db/results", true},
        {"postgresql://kivo@db.example.com:5432/results", false},
        {"postgresql://db.example.com:5432/results", false},
        {"postgresql://:secret@db.example.com", true},
        {"postgresql://db/results?password=secret", true},
        {"postgresql://db/results?sslmode=require&password=secret", true},
        {"postgresql://db/results?sslmode=require&PWD=secret", true},
        {"postgresql://db/results?sslmode=require&application_password_hint=1", false},
        {"postgresql://kivo:@db/results", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        const auto target = storage::databaseTargetFromSource(sourceWithLocation(c.location), "db");
        if (c.refused) {
            EXPECT_EQ(target.error, kPassword) << c.location;
            EXPECT_FALSE(target.ok()) << c.location;
        } else {
            ASSERT_TRUE(target.ok()) << c.location << ": " << target.error.toStdString();
            EXPECT_EQ(target.value->location, QString(c.location));
        }
    }
}

TEST(DatabaseTargetFromSource, ReadsOptionsAsTextWithoutTrimming) {
    struct Case {
        const char* json;
        DatabaseTarget expected;
        QString error;
    };
    const Case cases[] = {
        {R"({"location": "host=db", "options": {"schema": " results ", "passwordEnv": "PG_PASS"}})",
         {"host=db", " results ", "PG_PASS"},
         {}},
        {R"({"location": "host=db"})", {"host=db", "", ""}, {}},
        {R"({"location": "host=db", "options": "schema=x"})", {"host=db", "", ""}, {}},
        {R"({"location": "host=db", "options": {"schema": 7, "passwordEnv": true}})",
         {"host=db", "", ""},
         {}},
        {R"({"location": ""})", {}, kNoLocation},
        {R"({"location": 12})", {}, kNoLocation},
        {R"({"options": {"schema": "s"}})", {}, kNoLocation},
    };
    for (const Case& c : cases) {
        const QJsonObject source = QJsonDocument::fromJson(c.json).object();
        const auto target = storage::databaseTargetFromSource(source, "db");
        if (c.error.isEmpty()) {
            ASSERT_TRUE(target.ok()) << c.json;
            EXPECT_EQ(*target.value, c.expected) << c.json;
        } else {
            EXPECT_EQ(target.error, c.error) << c.json;
        }
    }
}

TEST(DatabaseTargetFromSource, NeverCopiesThePasswordIntoTheMessage) {
    const auto target = storage::databaseTargetFromSource(
        sourceWithLocation("postgresql://kivo:hunter2@db/results"), "Warehouse");
    ASSERT_FALSE(target.ok());
    EXPECT_FALSE(target.error.contains("hunter2"));
    EXPECT_TRUE(target.error.startsWith("Data source \"Warehouse\" contains a password."));
}
