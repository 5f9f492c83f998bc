/*
 * Finds functions of shared libraries at run time. function() gets the library's handle from
 * handleOf, which keeps it in a table shared by the whole process, and then looks the symbol up in
 * it; a failure at either step is logged, printed to stderr and ends the process, so the caller
 * never gets null. beside() and isLoaded() don't use that table and ask the dynamic loader
 * directly.
 */
#include "lateload/lateload.h"

#include <journal/xlog.h>

#include <dlfcn.h>
#include <unistd.h>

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
    // operator[] adds a null handle for a new name, so null means not opened yet. The lock stays
    // held through dlopen, so threads racing on a first call open the library once.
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

std::string beside(const void* address, const char* name) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return name;
    }
    const std::string holder = info.dli_fname;
    const std::size_t slash = holder.rfind('/');
    if (slash == std::string::npos) {
        return name;
    }
    std::string path = holder.substr(0, slash + 1) + name;
    return ::access(path.c_str(), F_OK) == 0 ? path : std::string(name);
}

bool isLoaded(const char* soname) {
    void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    // A successful RTLD_NOLOAD open still takes a reference, which is given back here.
    dlclose(handle);
    return true;
}

} // namespace lateload
} // namespace kelo
