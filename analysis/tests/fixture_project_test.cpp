#include "analysis/tests/support/fixture_project.h"
#include "analysis/tests/support/qstring_printer.h"
#include "core/project_scanner.h"
#include "core/project_validator.h"

#include <gtest/gtest.h>

namespace kivo::analysis {
namespace {

// The fixture is the first project many readers see; it must be one the studio finds sound.
TEST(FixtureProject, ValidatesWithoutProblems) {
    const ScanResult scan = ProjectScanner::scan(test::fixtureProjectSource(), 200000);
    ASSERT_FALSE(scan.objects.isEmpty());
    for (const Problem& problem : ProjectValidator::validate(scan))
        ADD_FAILURE() << problem.path.toStdString() << ": " << problem.message.toStdString();
}

} // namespace
} // namespace kivo::analysis
