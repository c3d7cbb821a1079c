// Finding the default module from the running program's own path.
#include "tools/module_location.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/host_api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if !defined(VELQO_BUILD_FOLDER) || !defined(VELQO_BUILD_MODULE) ||                                \
    !defined(VELQO_INSTALLED_MODULE_FOLDER) || !defined(VELQO_INSTALLED_DATA_FOLDER)
#error "the build defines VELQO_BUILD_FOLDER, VELQO_BUILD_MODULE and the installed folders"
#endif

namespace vt {

namespace fs = std::filesystem;

namespace {

bool inBuildFolder(const fs::path& folder, const ModuleLayout& layout) {
    // With a separator appended, "/b" and "/b/" normalise alike.
    auto normal = [](const fs::path& path) { return (path / "").lexically_normal(); };
    return !layout.buildFolder.empty() && normal(folder) == normal(layout.buildFolder);
}

} // namespace

std::string defaultModuleFor(const std::string& executable, const ModuleLayout& layout) {
    if (executable.empty()) {
        return layout.buildModule;
    }
    const fs::path folder = fs::path(executable).parent_path();
    if (inBuildFolder(folder, layout)) {
        return layout.buildModule;
    }
    const fs::path module =
        folder / fs::path(layout.installedFolder) / fs::path(layout.buildModule).filename();
    return module.lexically_normal().string();
}

ModuleLayout buildLayout() {
    ModuleLayout layout{VELQO_BUILD_FOLDER, VELQO_BUILD_MODULE, VELQO_INSTALLED_MODULE_FOLDER,
                        VELQO_INSTALLED_DATA_FOLDER};
    // The running program's path has its links resolved: so must the folder it
    // is compared with.
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(layout.buildFolder, error);
    if (!error) {
        layout.buildFolder = canonical.string();
    }
    return layout;
}

namespace {

#ifdef _WIN32
// The file a loaded module (the program: nullptr) came from.
std::string moduleFile(HMODULE module) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return "";
        }
        if (length < buffer.size()) {
            fs::path path(std::wstring(buffer.data(), length));
            try {
                return path.string();
            } catch (const std::exception&) {
                // Not in the code page the program's narrow paths use.
                return "";
            }
        }
        buffer.resize(buffer.size() * 2);
    }
}
#endif

} // namespace

std::string runningExecutable() {
#ifdef _WIN32
    return moduleFile(nullptr);
#else
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
#endif
}

std::string runningHostLibrary() {
    // Any of the library's operations tells its file.
    const auto operation = &mxGetPr;
#ifdef _WIN32
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(operation), &module)) {
        return "";
    }
    return moduleFile(module);
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(operation), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    std::error_code error;
    const fs::path path = fs::canonical(info.dli_fname, error);
    return error ? std::string() : path.string();
#endif
}

std::string installedBoardsFor(const std::string& executable, const ModuleLayout& layout) {
    const fs::path folder = fs::path(executable).parent_path();
    if (executable.empty() || inBuildFolder(folder, layout)) {
        return "";
    }
    return (folder / fs::path(layout.installedData) / "boards.json").lexically_normal().string();
}

std::string installedBoards() {
    const std::string file = installedBoardsFor(runningExecutable(), buildLayout());
    std::error_code error;
    return !file.empty() && fs::is_regular_file(file, error) ? file : std::string();
}

std::string defaultModule() {
    const char* named = std::getenv("VELQOAO_MODULE");
    if (named != nullptr && *named != '\0') {
        return named;
    }
    const ModuleLayout layout = buildLayout();
    const std::string module = defaultModuleFor(runningExecutable(), layout);
    // A program that is not where the build put it and has no installed module
    // beside it takes the build's: so does the build's program when the system
    // names its folder otherwise (Wine gives Z:\work\build for /work/build).
    std::error_code error;
    if (module != layout.buildModule && !fs::exists(module, error) &&
        fs::exists(layout.buildModule, error)) {
        return layout.buildModule;
    }
    return module;
}

} // namespace vt
