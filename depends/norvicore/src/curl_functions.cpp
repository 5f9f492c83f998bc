// The libcurl functions the HTTP client calls, opening libcurl (and the some twenty libraries it
// brings in: HTTP/2, IDN, SSH, LDAP, GnuTLS through librtmp, ...) at the first call: the first
// request of a meeting, never the start that shows the login window.
#include <lateload/lateload.h>

#include <curl/curl.h>

#include <cstdarg>

namespace {

constexpr const char* kCurl = "libcurl.so.4";

} // namespace

KELO_LATE_FUNCTION(kCurl, CURLcode, curl_global_init, (long flags), (flags))
KELO_LATE_FUNCTION(kCurl, void, curl_global_cleanup, (void), ())
KELO_LATE_FUNCTION(kCurl, CURL*, curl_easy_init, (void), ())
KELO_LATE_FUNCTION(kCurl, CURLcode, curl_easy_perform, (CURL * handle), (handle))
KELO_LATE_FUNCTION(kCurl, void, curl_easy_cleanup, (CURL * handle), (handle))
KELO_LATE_FUNCTION(kCurl, curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
KELO_LATE_FUNCTION(kCurl, void, curl_slist_free_all, (curl_slist * list), (list))

// The option's one argument goes on with the type its number names, as libcurl reads it.
extern "C" __attribute__((visibility("hidden"))) CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    static const auto real =
        reinterpret_cast<decltype(&::curl_easy_setopt)>(kelo::lateload::function(kCurl, "curl_easy_setopt"));
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(handle, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = real(handle, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = real(handle, option, va_arg(arguments, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = real(handle, option, va_arg(arguments, curl_off_t));
    } else {
        result = real(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

// Every piece of information is written through a pointer.
extern "C" __attribute__((visibility("hidden"))) CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    static const auto real =
        reinterpret_cast<decltype(&::curl_easy_getinfo)>(kelo::lateload::function(kCurl, "curl_easy_getinfo"));
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return real(handle, info, target);
}
