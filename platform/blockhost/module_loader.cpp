// Loading a module by file and finding its entry point: dlopen and dlsym, or
// LoadLibrary and GetProcAddress on Windows.
#include "platform/blockhost/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>

namespace vh {

#if defined(_WIN32)
namespace {

std::string lastSystemError(const std::string& subject) {
    char text[512] = "";
    DWORD code = GetLastError();
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == '.' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    if (length == 0) {
        std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
    }
    // Some texts name their file as an insert, "%1"; the subject already names it.
    std::string why = text;
    for (std::size_t at; (at = why.find("%1")) != std::string::npos;) {
        why.replace(at, 2, "the file");
    }
    return subject + ": " + why;
}

} // namespace

void* openModule(const std::string& path, std::string* why) {
    // No "cannot find" dialog box for a missing file or dependency.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *why = lastSystemError(path);
    }
    SetErrorMode(previous);
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* handle, const char* name, std::string* why) {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (symbol == nullptr) {
        *why = lastSystemError(name);
    }
    return reinterpret_cast<void*>(symbol);
}

void closeModule(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}
#else
void* openModule(const std::string& path, std::string* why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        *why = text != nullptr ? text : "unknown error";
    }
    return handle;
}

void* findSymbol(void* handle, const char* name, std::string* why) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        const char* text = dlerror();
        *why = text != nullptr ? text : "symbol is null";
    }
    return symbol;
}

void closeModule(void* handle) {
    dlclose(handle);
}
#endif

} // namespace vh
