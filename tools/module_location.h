// Where velqo-host finds its module by default: beside it in an installed
// tree, or the build's own module when it runs from the build folder.
#ifndef VELQO_TOOLS_MODULE_LOCATION_H
#define VELQO_TOOLS_MODULE_LOCATION_H

#include <string>

namespace vt {

struct ModuleLayout {
    std::string buildFolder;     // where the build puts velqo-host
    std::string buildModule;     // the module the build makes
    std::string installedFolder; // the installed module's folder, relative to the executable's
    std::string installedData;   // the installed board database's folder, relative likewise
};

// The module that `executable` loads by default: the build's module when the
// executable lies in the build folder, or its path is not known (empty);
// otherwise the file of the build module's name in the installed folder.
std::string defaultModuleFor(const std::string& executable, const ModuleLayout& layout);

// This build's layout, as CMake configured it.
ModuleLayout buildLayout();

// The running program's own file, with links resolved; empty when the system
// does not say.
std::string runningExecutable();

// The stand-in library's file (libvelqomx) that the program runs on, with
// links resolved; empty when the system does not say.
std::string runningHostLibrary();

// The board database an installed `executable` reads by default: the file
// boards.json in the installed data folder; empty from the build folder or
// when the executable's path is not known.
std::string installedBoardsFor(const std::string& executable, const ModuleLayout& layout);

// installedBoardsFor the running program when that file exists, else empty
// (the built-in database).
std::string installedBoards();

// The module named by VELQOAO_MODULE, else defaultModuleFor the running
// program; the build's module when that names no file and the build's does.
std::string defaultModule();

} // namespace vt

#endif
