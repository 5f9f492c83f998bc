#include "lateload/lateload.h"

#include <journal/xlog.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kelo {
namespace lateload {
namespace {

[[noreturn]] void cannotContinue(const char* what, const char* name, const char* reason) {
    xlog::loge("[%s]: %s %s: %s", "lateload", what, name, reason != nullptr ? reason : "unknown");
    std::fprintf(stderr, "kelo: %s %s: %s\n", what, name, reason != nullptr ? reason : "unknown");
    std::abort();
}

void* handleOf(const char* soname) {
    static std::mutex mutex;
    static std::unordered_map<std::string, void*> handles;
    std::lock_guard<std::mutex> lock(mutex);
    void*& handle = handles[soname];
    if (handle == nullptr) {
        handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            cannotContinue("cannot load", soname, dlerror());
        }
    }
    return handle;
}

} // namespace

void* function(const char* soname, const char* name) {
    void* handle = handleOf(soname);
    // dlerror's text is the thread's own; a null symbol with no error would be a function
    // defined as null, which no library here has.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        cannotContinue("cannot find", name, dlerror());
    }
    return symbol;
}

bool isLoaded(const char* soname) {
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

} // namespace lateload
} // namespace kelo
