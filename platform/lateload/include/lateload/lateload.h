// Functions of an outside C library, each opening the library at the first call of one of them.
// A library that calls such functions defines each one, once, in a source file of its own:
//
//   KELO_LATE_FUNCTION("libz.so.1", unsigned long, zlibCompileFlags, (void), ())
//
// and links this layer instead of the outside library. Its headers are included as usual; the
// definition keeps their declaration (name, parameters, C linkage) and is hidden, so it binds
// only the calls of the library it is compiled into, and the outside library's own calls never
// reach it.
#pragma once

#include <string>

namespace kelo {
namespace lateload {

// The function `name` of the library `soname`, the library opened on the first call for it
// (locally: its symbols join no other library's lookups; never closed). The program was
// installed with the library and cannot do what it was asked without it: when the library or
// the function is missing, the program ends, saying which and why, as the loader does for a
// library linked at start.
void* function(const char* soname, const char* name);

// The path of the library `name` in the folder of the library (or program) that holds `address`,
// or `name` alone when that folder is not known or has no such file (a program that links the
// caller statically, in a folder of its own). Our own libraries are opened by such a path:
// a bare name would be looked up on the run path of whatever calls dlopen, which is not ours when
// a sanitizer's runtime stands in for it.
std::string beside(const void* address, const char* name);

// True once the library is open in this process, by this layer or by anything else.
bool isLoaded(const char* soname);

} // namespace lateload
} // namespace kelo

// Defines the outside library's function `name` as a call of the real one, found at its first
// call. `params` and `args` are the parenthesized parameter and argument lists.
#define KELO_LATE_FUNCTION(soname, ret, name, params, args)                                                           \
    extern "C" __attribute__((visibility("hidden"))) ret name params {                                                 \
        static const auto real = reinterpret_cast<decltype(&::name)>(kelo::lateload::function(soname, #name));         \
        return real args;                                                                                              \
    }
