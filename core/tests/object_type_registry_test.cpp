/*
 * Pins how a path and a file-or-folder flag become a kind, a display name and a group, and how a
 * kind maps back to its suffix and default folder. One table drives classify(), a second drives
 * fileSuffix() and defaultFolder(). A further test joins the two directions: it builds a path from
 * a kind's folder and suffix and classifies it again, so changing one mapping without the other
 * shows up. The paths are plain strings, and the tests create no files for them.
 */
#include "core/object_type_registry.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

// One row of the classification table: the two inputs, then the three values expected back. An
// empty group means the path must not be assigned to any family or library.
struct ClassifyCase {
    const char* path;
    bool isFolder;
    ObjectKind kind;
    const char* name;
    const char* group;
};

using enum ObjectKind;
// Named flags keep the rows readable, since a bare true or false would not say which of the two it
// means.
constexpr bool kFile = false;
constexpr bool kFolder = true;

// Suffixes match in any case but folder names do not: "Load.PIPELINE.Json" is a Pipeline, while
// "Assumptions/mortality/X.table.json" is a plain Table without a group. The group is the folder
// directly below "assumptions" or "model/libraries", so "assumptions/lapse/sub/Deep.table.json"
// belongs to "lapse", and a file lying directly in "assumptions" has none. Definitions, model
// points and documents lose their suffix in the name; data files, spreadsheets and unknown files
// keep the full file name.
const ClassifyCase kCases[] = {
    // Definitions: suffix order, case of the suffix, nothing before the suffix.
    {"data/sources/Claims.source.json", kFile, Source, "Claims", ""},
    {"data/sources/.source.json", kFile, DataFile, ".source.json", ""},
    {"data/pipelines/Load.PIPELINE.Json", kFile, Pipeline, "Load", ""},
    {"model/products/Base.Product.JSON", kFile, Product, "Base", ""},
    {"Term.product.json", kFile, Product, "Term", ""},
    {"anywhere/deep/Y.rollup.json", kFile, Rollup, "Y", ""},
    {"model/outputsets/Main.outputset.json", kFile, OutputSet, "Main", ""},
    {"scenarios/Stress.scenario.json", kFile, Scenario, "Stress", ""},
    {"runs/Q4.runplan.json", kFile, RunPlan, "Q4", ""},
    {"runs/Fast.runconfig.json", kFile, RunConfig, "Fast", ""},
    {"x.source.json.bak", kFile, Unknown, "x.source.json.bak", ""},
    // Tables and their families.
    {"assumptions/mortality/CSO2017.table.json", kFile, MortalityTable, "CSO2017", "mortality"},
    {"assumptions/lapse/Base.table.json", kFile, Table, "Base", "lapse"},
    {"assumptions/lapse/sub/Deep.table.json", kFile, Table, "Deep", "lapse"},
    {"Base.table.json", kFile, Table, "Base", ""},
    {"assumptions/Flat.table.json", kFile, Table, "Flat", ""},
    {"Assumptions/mortality/X.table.json", kFile, Table, "X", ""},
    {"other/mortality/X.table.json", kFile, Table, "X", ""},
    // Variables and their libraries.
    {"model/libraries/core/Reserve.var.json", kFile, Variable, "Reserve", "core"},
    {"model/libraries/core/sub/Deep.var.json", kFile, Variable, "Deep", "core"},
    {"model/libraries/Reserve.var.json", kFile, Variable, "Reserve", ""},
    {"model/Libraries/core/Reserve.var.json", kFile, Variable, "Reserve", ""},
    // Model point files, data files, documents, spreadsheets.
    {"data/modelpoints/inforce.csv", kFile, ModelPoints, "inforce", ""},
    {"data/modelpoints/sub/x.rpt", kFile, ModelPoints, "x", ""},
    {"data/modelpoints/policies.2024.csv", kFile, ModelPoints, "policies.2024", ""},
    {"data/modelpoints/big.PARQUET", kFile, ModelPoints, "big", ""},
    {"data/modelpoints/.csv", kFile, ModelPoints, ".csv", ""},
    {"data/modelpoints/notes.txt", kFile, Unknown, "notes.txt", ""},
    {"data/ModelPoints/inforce.csv", kFile, DataFile, "inforce.csv", ""},
    {"data/raw/inforce.csv", kFile, DataFile, "inforce.csv", ""},
    {"policies.2024.csv", kFile, DataFile, "policies.2024.csv", ""},
    {"assumptions/lapse/rates.csv", kFile, DataFile, "rates.csv", "lapse"},
    {"assumptions/mortality/CSO2017.rates.json", kFile, DataFile, "CSO2017.rates.json",
     "mortality"},
    {"data/raw/extract.tsv", kFile, DataFile, "extract.tsv", ""},
    {"meta.json", kFile, DataFile, "meta.json", ""},
    {"docs/Notes.MD", kFile, Document, "Notes", ""},
    {"docs/guide.v2.markdown", kFile, Document, "guide.v2", ""},
    {"data/modelpoints/readme.md", kFile, Document, "readme", ""},
    {".md", kFile, Document, ".md", ""},
    {"Book.XLSX", kFile, Spreadsheet, "Book.XLSX", ""},
    {"data/modelpoints/Book.xlsb", kFile, Spreadsheet, "Book.xlsb", ""},
    {"old.xls", kFile, Spreadsheet, "old.xls", ""},
    {"settings.yaml", kFile, Unknown, "settings.yaml", ""},
    {".gitignore", kFile, Unknown, ".gitignore", ""},
    // The manifest counts only as a file at the root.
    {"kivo.project.json", kFile, Project, "Project Settings", ""},
    {"/kivo.project.json", kFile, Project, "Project Settings", ""},
    {"sub/kivo.project.json", kFile, DataFile, "kivo.project.json", ""},
    {"Kivo.Project.json", kFile, DataFile, "Kivo.Project.json", ""},
    {"kivo.project.json", kFolder, Folder, "kivo.project.json", ""},
    // Folders.
    {"results/20240101-120000", kFolder, RunResults, "20240101-120000", ""},
    {"results//20240101-120000/", kFolder, RunResults, "20240101-120000", ""},
    {"results/pipelines", kFolder, Folder, "pipelines", ""},
    {"results/a/b", kFolder, Folder, "b", ""},
    {"results", kFolder, Folder, "results", ""},
    {"Results/run1", kFolder, Folder, "run1", ""},
    {"results/20240101-120000", kFile, Unknown, "20240101-120000", ""},
    {"model/libraries/core", kFolder, Library, "core", ""},
    {"model/libraries", kFolder, Folder, "libraries", ""},
    {"model/libraries/core/sub", kFolder, Folder, "sub", ""},
    {"data/sources/Claims.source.json", kFolder, Folder, "Claims.source.json", ""},
    // The root.
    {"", kFolder, Folder, "", ""},
    {"", kFile, Folder, "", ""},
    {"///", kFile, Folder, "", ""},
};

} // namespace

// Uses EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
TEST(ObjectTypeRegistry, ClassifiesPathsByPositionAndSuffix) {
    for (const ClassifyCase& testCase : kCases) {
        const ObjectTypeInfo info = ObjectTypeRegistry::classify(testCase.path, testCase.isFolder);
        // The order is kind, name, group. Comparing the whole value means a path with the right
        // kind but the wrong group still fails.
        const ObjectTypeInfo expected{testCase.kind, testCase.name, testCase.group};
        EXPECT_EQ(info, expected) << testCase.path << (testCase.isFolder ? " (folder)" : "")
                                  << ": got " << objectKindId(info.kind).toStdString() << " '"
                                  << info.name.toStdString() << "' group '"
                                  << info.group.toStdString() << "'";
    }
}

// Table and MortalityTable share a suffix, so only the folder tells them apart; RunPlan and
// RunConfig share a folder, so only the suffix does. ModelPoints and Document have a default
// folder but no single suffix. The last row casts 42 to the enum to show that a value without an
// entry gives empty texts.
TEST(ObjectTypeRegistry, SuffixesAndDefaultFoldersPerKind) {
    const struct {
        ObjectKind kind;
        const char* suffix;
        const char* folder;
    } cases[] = {
        {Unknown, "", ""},
        {Folder, "", ""},
        {Project, "", ""},
        {Source, ".source.json", "data/sources"},
        {Pipeline, ".pipeline.json", "data/pipelines"},
        {ModelPoints, "", "data/modelpoints"},
        {Table, ".table.json", "assumptions/global"},
        {MortalityTable, ".table.json", "assumptions/mortality"},
        {Library, "", ""},
        {Variable, ".var.json", "model/libraries/core"},
        {Product, ".product.json", "model/products"},
        {Rollup, ".rollup.json", "model/rollups"},
        {OutputSet, ".outputset.json", "model/outputsets"},
        {Scenario, ".scenario.json", "scenarios"},
        {RunPlan, ".runplan.json", "runs"},
        {RunConfig, ".runconfig.json", "runs"},
        {RunResults, "", ""},
        {Document, "", "docs"},
        {Spreadsheet, "", ""},
        {DataFile, "", ""},
        {static_cast<ObjectKind>(42), "", ""},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(ObjectTypeRegistry::fileSuffix(testCase.kind), testCase.suffix)
            << objectKindId(testCase.kind).toStdString();
        EXPECT_EQ(ObjectTypeRegistry::defaultFolder(testCase.kind), testCase.folder)
            << objectKindId(testCase.kind).toStdString();
    }
}

TEST(ObjectTypeRegistry, NewObjectsClassifyAsTheirKind) {
    // A definition created in its kind's folder with its kind's suffix reads back as that kind.
    for (const ObjectKind kind : ObjectTypeRegistry::creatableKinds()) {
        const QString suffix = ObjectTypeRegistry::fileSuffix(kind);
        // Document can be created but has no suffix of its own, so no path can be built for it
        // here.
        if (suffix.isEmpty())
            continue;
        // MortalityTable gives "assumptions/mortality/New.table.json", which reads back as
        // MortalityTable because of its folder. Table gives "assumptions/global/New.table.json"
        // and stays a plain Table. Moving either default folder could therefore change the kind of
        // newly created objects.
        const QString path = ObjectTypeRegistry::defaultFolder(kind) + "/New" + suffix;
        const ObjectTypeInfo info = ObjectTypeRegistry::classify(path, false);
        EXPECT_EQ(info.kind, kind) << path.toStdString();
        EXPECT_EQ(info.name, "New");
    }
}

// List equality compares position by position, so reordering the kinds fails as surely as adding
// one. Variable is absent although it has both a suffix and a default folder: having those does
// not make a kind creatable.
TEST(ObjectTypeRegistry, CreatableKindsInOrder) {
    EXPECT_EQ(ObjectTypeRegistry::creatableKinds(),
              (QList<ObjectKind>{Source, Pipeline, Table, MortalityTable, Product, Rollup,
                                 OutputSet, Scenario, RunPlan, RunConfig, Document}));
}
