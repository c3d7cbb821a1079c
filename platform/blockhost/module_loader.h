// The block host's module loader: a module opened by its file, a symbol found
// in it, the module closed. A failure gives null and the loader's reason,
// which names the file as dlerror does.
#ifndef VELQO_PLATFORM_MODULE_LOADER_H
#define VELQO_PLATFORM_MODULE_LOADER_H

#include <string>

namespace vh {

void* openModule(const std::string& path, std::string* why);
void* findSymbol(void* handle, const char* name, std::string* why);
void closeModule(void* handle);

} // namespace vh

#endif
