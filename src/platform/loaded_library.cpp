#include "platform/loaded_library.h"

#include <dlfcn.h>

void* LoadedLibrarySymbol(const char* library, const char* name)
{
    // Only a library that is loaded already; the handle is kept, so it stays.
    void* handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    return handle ? ::dlsym(handle, name) : nullptr;
}
