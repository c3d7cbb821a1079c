// The module velqo-host loads when none is named: the build's own from the
// build folder, otherwise the one installed beside the program.
#include "tools/module_location.h"

#include "tests/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks how the default module and the installed board database are found from the path of the
// running program. The first two tests pass a made-up layout and made-up paths, so they depend on
// no installed files for their tables. The later ones ask about this very test program, which has
// to lie in the build folder for them to hold. The last one changes VELQOAO_MODULE for the whole
// process and puts it back before it checks anything.
TEST(ModuleLocation, InstalledBesideTheProgramOrTheBuildsOwn) {
    const vt::ModuleLayout layout{"/w/build", "/w/build/velqoao.mexa64", "../lib/velqoao",
                                  "../share/velqoao"};
    struct Case {
        const char* name;
        vt::ModuleLayout layout;
        std::string executable;
        std::string module;
    };
    // An installed path is the program's folder, then the relative module folder, then the file
    // name of the build's module: /opt/velqo/bin with ../lib/velqoao gives
    // /opt/velqo/lib/velqoao/velqoao.mexa64. The build's module is expected just when the
    // program's folder is the build folder itself or the path is empty; folders above, below or
    // merely ending alike count as installed.
    const Case cases[] = {
        {"installed", layout, "/opt/velqo/bin/velqo-host", "/opt/velqo/lib/velqoao/velqoao.mexa64"},
        {"installed through ..", layout, "/opt/velqo/bin/../bin/velqo-host",
         "/opt/velqo/lib/velqoao/velqoao.mexa64"},
        {"the module's name is the build's",
         {"/w/build", "/w/build/velqoao.mexglx", "../lib/velqoao", "../share/velqoao"},
         "/usr/local/bin/velqo-host",
         "/usr/local/lib/velqoao/velqoao.mexglx"},
        {"another installed folder",
         {"/w/build", "/w/build/velqoao.mexa64", "../lib64/velqo", "../share/velqoao"},
         "/opt/velqo/bin/velqo-host",
         "/opt/velqo/lib64/velqo/velqoao.mexa64"},
        {"at the root", layout, "/velqo-host", "/lib/velqoao/velqoao.mexa64"},
        {"in the build folder", layout, "/w/build/velqo-host", "/w/build/velqoao.mexa64"},
        {"in the build folder, named otherwise",
         {"/w/./build/", "/w/build/velqoao.mexa64", "../lib/velqoao", "../share/velqoao"},
         "/w/build/velqo-host",
         "/w/build/velqoao.mexa64"},
        {"below the build folder", layout, "/w/build/bin/velqo-host",
         "/w/build/lib/velqoao/velqoao.mexa64"},
        {"above the build folder", layout, "/w/velqo-host", "/lib/velqoao/velqoao.mexa64"},
        {"a build folder of that name elsewhere", layout, "/x/w/build/velqo-host",
         "/x/w/lib/velqoao/velqoao.mexa64"},
        {"the program's path unknown", layout, "", "/w/build/velqoao.mexa64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Paths compare element by element, so doubled separators do not matter, but ".." is not
        // resolved by the comparison; the function has to have done that itself.
        EXPECT_EQ(fs::path(vt::defaultModuleFor(c.executable, c.layout)), fs::path(c.module));
    }
}

// An installed program's board database lies in the installed data folder;
// the build's own program has none but the built-in one.
TEST(ModuleLocation, InstalledBoardsBesideTheProgramOnly) {
    const vt::ModuleLayout layout{"/w/build", "/w/build/velqoao.mexa64", "../lib/velqoao",
                                  "../share/velqoao"};
    // An empty result stands for no installed database, both in the build folder and when the
    // program's path is unknown.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/velqo/bin/velqo-host", "/opt/velqo/share/velqoao/boards.json"},
        {"/opt/velqo/bin/../bin/velqo-host", "/opt/velqo/share/velqoao/boards.json"},
        {"/w/build/velqo-host", ""},
        {"", ""},
    };
    for (const auto& [executable, boards] : cases) {
        SCOPED_TRACE(executable);
        EXPECT_EQ(fs::path(vt::installedBoardsFor(executable, layout)), fs::path(boards));
    }
    // This test program lies in the build folder.
    EXPECT_EQ(vt::installedBoards(), "");
}

TEST(ModuleLocation, TheRunningProgramIsThisTestProgram) {
    const std::string executable = vt::runningExecutable();
    ASSERT_FALSE(executable.empty());
    EXPECT_TRUE(fs::is_regular_file(executable)) << executable;
    // The stem leaves out an extension such as .exe, so the name holds on each platform.
    EXPECT_EQ(fs::path(executable).stem(), "velqo_tests");
}

TEST(ModuleLocation, FromTheBuildFolderTheDefaultIsTheBuildsModule) {
    // The tests lie beside velqo-host in the build, with links resolved or not.
    const vt::ModuleLayout layout = vt::buildLayout();
    EXPECT_EQ(vt::defaultModuleFor(vt::runningExecutable(), layout), layout.buildModule);
    EXPECT_TRUE(fs::is_regular_file(layout.buildModule)) << layout.buildModule;
}

TEST(ModuleLocation, TheEnvironmentNamesAModuleBeforeAnyDefault) {
    const char* before = std::getenv("VELQOAO_MODULE");
    // Copied into a string at once, since the pointer from getenv may no longer be valid after the
    // variable is changed.
    const std::optional<std::string> saved =
        before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    velqotest::setEnvironment("VELQOAO_MODULE", "/elsewhere/velqoao.mexa64");
    const std::string named = vt::defaultModule();
    // A variable that is set but empty must count as not set, and so lead to the build's module
    // here.
    velqotest::setEnvironment("VELQOAO_MODULE", "");
    const std::string empty = vt::defaultModule();
    // A variable that was not set is removed again, not left empty, so later tests find the
    // environment as it was.
    if (saved) {
        velqotest::setEnvironment("VELQOAO_MODULE", *saved);
    } else {
        velqotest::unsetEnvironment("VELQOAO_MODULE");
    }
    EXPECT_EQ(named, "/elsewhere/velqoao.mexa64");
    EXPECT_EQ(empty, vt::buildLayout().buildModule);
}

} // namespace
