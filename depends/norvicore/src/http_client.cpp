/*
 * Sends HTTP GETs and POSTs through libcurl easy handles, keeping one handle per URL so that later
 * requests to the same URL go out on it again. get and post empty the response, fetch the handle
 * and pass both to attemptsLoop, which configures the handle once, performs the transfer until an
 * attempt settles the result, and then detaches the response and the headers. cancel only raises
 * an atomic flag, which the loop and the progress callback read. The handle map and the error
 * buffer have no lock, so the requests of one client must not overlap. A process-wide count of
 * live clients decides when libcurl is initialised and cleaned up.
 */
#include "http_client_impl.h"

#include <journal/xlog.h>
#include <norvicore/json_util.h>
#include <norvicore/number_text.h>
#include <norvicore/tls_trust.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kelo {
namespace video {
namespace {

// Live clients, and libcurl's global initialisation and cleanup, which follow the count.
std::mutex g_globalMutex;
// A count rather than a flag: the step from 0 to 1 initialises libcurl and the step back to 0
// cleans it up, both under g_globalMutex.
int s_instance_inited = 0;

// Typed long because curl_easy_setopt is variadic and takes these options as long; a plain int
// would be read with the wrong type.
constexpr long kKeepAliveIdleSeconds = 120;
constexpr long kKeepAliveIntervalSeconds = 60;
// Waited only after a failed name lookup, and only when another attempt follows.
constexpr auto kResolveRetryPause = std::chrono::milliseconds(100);

// Sent with GET and POST alike. For a POST, the Content-Type line replaces the form type libcurl
// would otherwise send.
const char* const kHeaderLines[] = {
    "Connection:keep-alive",
    "Content-Type:application/json",
    "Accept: application/json",
    "charset: utf-8",
};

// libcurl keeps only a pointer to the header list, so the owner of the list must outlive every
// transfer that uses it.
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// All or nothing: if one line cannot be added, the result is an empty list and the request goes
// out with libcurl's own headers only.
HeaderList makeHeaderList()
{
    curl_slist* list = nullptr;
    for (const char* line : kHeaderLines) {
        curl_slist* extended = curl_slist_append(list, line);
        // A failed append returns null and leaves the earlier list intact, so that list must be
        // freed here; assigning the result straight to list would leak it.
        if (extended == nullptr) {
            curl_slist_free_all(list);
            return HeaderList();
        }
        list = extended;
    }
    return HeaderList(list);
}

// libcurl's write callback, called once per piece of the body. Any return value other than the
// number of bytes offered makes libcurl end the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* userData)
{
    auto* response = static_cast<std::string*>(userData);
    if (data == nullptr || response == nullptr) {
        return 0;
    }
    const size_t bytes = size * count;
    // Compares with the room left instead of adding the sizes, and std::min keeps the unsigned
    // subtraction from wrapping. With a bound of 100 and 90 bytes held, a piece of 10 is taken and
    // a piece of 11 is refused whole.
    if (bytes > kelo::video::kHttpMaxResponseBytes - std::min(response->size(), kelo::video::kHttpMaxResponseBytes)) {
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    response->append(data, bytes);
    return bytes;
}

// Adds the extra CA file to the trust of a new TLS context; the system's CAs stay trusted.
CURLcode addExtraCa(CURL*, void* sslContext, void* userData)
{
    const auto* file = static_cast<const std::string*>(userData);
    // OpenSSL returns 1 for success. The error returned below ends the transfer before any request
    // is sent, and attemptsLoop handles it together with an untrusted certificate.
    if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(sslContext), file->c_str(), nullptr) != 1) {
        xlog::loge("[%s]: extra CA file not usable, file=%s", "HttpClient::configure", file->c_str());
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

} // namespace

// Cuts the URL at its first delimiters and joins the kept parts. Without a scheme the authority
// starts at 0, so "user:pw@host:80/a?k=1" becomes "host:80/a".
std::string loggableUrl(const std::string& url)
{
    const std::size_t schemeEnd = url.find("://");
    const std::size_t authorityBegin = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::size_t authorityEnd = url.find_first_of("/?#", authorityBegin);
    const std::size_t pathEnd = url.find_first_of("?#", authorityBegin);
    std::string authority = url.substr(authorityBegin, authorityEnd == std::string::npos
                                                           ? std::string::npos
                                                           : authorityEnd - authorityBegin);
    // Searches for the last '@', because a password may hold one itself: "u:p@q@host" must leave
    // "host", not "q@host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    std::string path;
    // There is a path only when the authority ends at a slash; in "host?k=1" it ends at the
    // question mark and nothing follows the host.
    if (authorityEnd != std::string::npos && url[authorityEnd] == '/') {
        path = url.substr(authorityEnd, pathEnd == std::string::npos ? std::string::npos : pathEnd - authorityEnd);
    }
    return url.substr(0, authorityBegin) + authority + path;
}

// Holds references and pointers to the caller's strings, so it must not outlive the get or post
// call that builds it.
struct HttpClient::Request {
    const char* method; // "HttpClient::get" or "HttpClient::post", also the log prefix
    const std::string& url;
    const std::string* body; // null for a GET
    int connectTimeoutMs;
    int timeoutMs;
};

HttpClient::HttpClient(std::string extraCaFile) : m_extraCaFile(std::move(extraCaFile))
{
    std::lock_guard<std::mutex> lock(g_globalMutex);
    // Counted and initialised under one lock, so a second client built at the same moment waits
    // until libcurl is ready. A failed initialisation is logged and the client still counts, which
    // keeps the destructor's decrement in balance.
    if (s_instance_inited++ == 0) {
        xlog::logi("[%s]: curl_global_init, called should only once, this=%p, s_instance_inited=%d",
                   "HttpClient::HttpClient", static_cast<void*>(this), s_instance_inited);
        const CURLcode ret = curl_global_init(CURL_GLOBAL_ALL);
        if (ret != CURLE_OK) {
            xlog::loge("[%s]: curl_globl_init failed, ret=%d, this=%p", "HttpClient::HttpClient",
                       static_cast<int>(ret), static_cast<void*>(this));
        }
    }
}

HttpClient::~HttpClient()
{
    // The easy handles go before the count drops, because curl_global_cleanup may run only when no
    // handle is left.
    for (auto& entry : m_handles) {
        xlog::logi("[%s]: curl_easy_cleanup, curl=%p", "HttpClient::~HttpClient", entry.second);
        curl_easy_cleanup(entry.second);
    }
    m_handles.clear();

    std::lock_guard<std::mutex> lock(g_globalMutex);
    --s_instance_inited;
    xlog::logi("[%s]: release httpclient, s_instance_inited = %d, this=%p", "HttpClient::~HttpClient",
               s_instance_inited, static_cast<void*>(this));
    if (s_instance_inited == 0) {
        curl_global_cleanup();
    }
}

int HttpClient::liveClients()
{
    std::lock_guard<std::mutex> lock(g_globalMutex);
    return s_instance_inited;
}

int HttpClient::get(const std::string& url, std::string& response, int connectTimeoutMs, int timeoutMs,
                    int attempts)
{
    const Request request{"HttpClient::get", url, nullptr, connectTimeoutMs, timeoutMs};
    // Emptied before anything can fail, so a request that never starts does not leave an earlier
    // reply behind.
    response.clear();
    CURL* handle = handleFor(url, request.method);
    if (handle == nullptr) {
        return kHttpNoHandle;
    }
    xlog::logi("[%s]: http get, url=%s, curl=%p", request.method, loggableUrl(url).c_str(), handle);
    return attemptsLoop(request, handle, response, attempts);
}

int HttpClient::post(const std::string& url, const std::string& body, std::string& response,
                     int connectTimeoutMs, int timeoutMs, int attempts)
{
    // The body pointer, not its length, marks the request as a POST, so an empty body is still
    // posted.
    const Request request{"HttpClient::post", url, &body, connectTimeoutMs, timeoutMs};
    response.clear();
    CURL* handle = handleFor(url, request.method);
    if (handle == nullptr) {
        return kHttpNoHandle;
    }
    return attemptsLoop(request, handle, response, attempts);
}

// The key is the whole URL text, so two URLs that differ only in their query get separate handles.
// Handles stay in the map until the destructor frees them.
CURL* HttpClient::handleFor(const std::string& url, const char* method)
{
    auto found = m_handles.find(url);
    if (found != m_handles.end()) {
        return found->second;
    }
    // A handle that cannot be made is not remembered, so a later request tries again.
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        xlog::loge("[%s]: curl_easy_init failed, url=%s", method, loggableUrl(url).c_str());
        return nullptr;
    }
    xlog::logi("[%s]: init curl object:%p", method, handle);
    m_handles.emplace(url, handle);
    return handle;
}

// Inside the switch, continue asks for another attempt and break settles the result. Timeouts,
// failed lookups and failed connects are tried again; every other outcome ends the loop. With
// attempts=3, a failed lookup, then a timeout, then an answer below the error statuses gives
// kHttpOk.
int HttpClient::attemptsLoop(const Request& request, CURL* handle, std::string& response, int attempts)
{
    if (attempts < 1) {
        xlog::logw("[%s]: no attempt asked for, attempts=%d, url=%s", request.method, attempts,
                   loggableUrl(request.url).c_str());
        return kHttpFailed;
    }
    // The flag is never lowered again, so a cancelled client sends nothing more.
    if (m_cancelled.load()) {
        xlog::logi("[%s]: cancelled, nothing sent, url=%s", request.method, loggableUrl(request.url).c_str());
        return kHttpFailed;
    }
    // One list and one configuration serve all attempts; the list lives until this function
    // returns, after the last transfer.
    HeaderList headers = makeHeaderList();
    configure(request, handle, headers.get(), response);

    const char* verb = request.body != nullptr ? "post" : "get";
    int result = kHttpFailed;
    // The flag was checked just above, so only later attempts look at it again; a cancel during a
    // transfer is caught by checkCancelled.
    for (int attempt = 0; attempt < attempts && (attempt == 0 || !m_cancelled.load()); ++attempt) {
        // Drops what a timed-out attempt had already received; otherwise the next attempt would
        // append its body to it.
        response.clear();
        const CURLcode code = curl_easy_perform(handle);
        switch (code) {
        case CURLE_OK: {
            long status = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            if (status >= kHttpErrorStatusFirst) {
                // The body is an error page or a refusal, never the reply asked for.
                xlog::logw("[%s]: http %s answered with an error status, status=%ld, url=%s", request.method,
                           verb, status, loggableUrl(request.url).c_str());
                // Caps the status, so 1200 is returned as 999. The body stays in response, where
                // serviceResult can look for the service's own code.
                result = status > 999 ? 999 : static_cast<int>(status);
            } else {
                result = kHttpOk;
            }
            break;
        }
        case CURLE_OPERATION_TIMEDOUT:
            result = kHttpTimeout;
            xlog::logi("[%s]: http %s timeout, url=%s", request.method, verb, loggableUrl(request.url).c_str());
            continue;
        case CURLE_COULDNT_RESOLVE_HOST:
            result = kHttpResolveFailed;
            xlog::logi("[%s]: http %s resolve host failed, url=%s", request.method, verb,
                       loggableUrl(request.url).c_str());
            // No pause after the last attempt: three lookups that all fail sleep twice, 200 ms in
            // total.
            if (attempt + 1 < attempts) {
                std::this_thread::sleep_for(kResolveRetryPause);
            }
            continue;
        case CURLE_COULDNT_CONNECT:
            result = kHttpConnectFailed;
            continue;
        // The non-zero return of checkCancelled arrives as this code.
        case CURLE_ABORTED_BY_CALLBACK:
            xlog::logi("[%s]: http %s cancelled, url=%s", request.method, verb, loggableUrl(request.url).c_str());
            response.clear();
            result = kHttpFailed;
            break;
        case CURLE_WRITE_ERROR:
            // Only the body's bound refuses to take bytes.
            xlog::logw("[%s]: http %s answer longer than %zu bytes not read, url=%s", request.method, verb,
                       kHttpMaxResponseBytes, loggableUrl(request.url).c_str());
            response.clear();
            result = kHttpFailed;
            break;
        // A CA file that addExtraCa could not load also ends here. m_error holds libcurl's text
        // and tells the two cases apart in the log.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            xlog::loge("[%s]: http %s refused, the server's TLS certificate is not trusted, url=%s, error=%s",
                       request.method, verb, loggableUrl(request.url).c_str(), m_error);
            result = kHttpFailed;
            break;
        default:
            xlog::logi("[%s]: http %s failed, url=%s, res=%d", request.method, verb,
                       loggableUrl(request.url).c_str(), static_cast<int>(code));
            result = kHttpFailed;
            break;
        }
        // Reached only from the cases that break out of the switch; the retried ones have already
        // gone on to the next attempt.
        break;
    }
    // The handle outlives this call; leave it no pointer into the caller's strings or our list.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    // Read once more, so a cancel that comes just after a good answer still makes the call fail.
    return m_cancelled.load() ? kHttpFailed : result;
}

// Does not touch any handle, since libcurl forbids using one from two threads at once; the running
// transfer notices the flag in its own callback. The exchange lets only the first call write the
// log line.
void HttpClient::cancel()
{
    if (!m_cancelled.exchange(true)) {
        xlog::logi("[%s]: no call of this client waits for its server any more, this=%p", "HttpClient::cancel",
                   static_cast<void*>(this));
    }
}

// libcurl's progress callback: called while a transfer runs, at least about once a second even
// when nothing moves; non-zero ends the transfer.
int HttpClient::checkCancelled(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<HttpClient*>(client)->m_cancelled.load() ? 1 : 0;
}

// Options stay on a handle between transfers, so whatever depends on the request is set anew for
// each call, including the choice between POST and GET.
void HttpClient::configure(const Request& request, CURL* handle, curl_slist* headers, std::string& response)
{
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    if (request.body != nullptr) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // libcurl reads the body from this string during the transfer and does not copy it, so the
        // string must stay unchanged until curl_easy_perform returns.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
        // Without an explicit size libcurl would measure the body with strlen and cut it at the
        // first zero byte.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else {
        // A handle that last carried a POST goes out as a plain GET without the earlier body.
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
    // Keeps libcurl from using signals for its timeouts, which would not be safe in a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Progress reports are off by default; unless they are switched on, checkCancelled is never
    // called and cancel cannot end a running transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HttpClient::checkCancelled);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    // Limits one whole attempt, connecting included, so three attempts of 5000 ms can take 15 s. A
    // value of 0 means no limit.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    // Only web URLs: a URL from a service reply must not make the client read local files or
    // speak another protocol.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The server of an https URL proves who it is: a trusted chain naming the URL's host.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_extraCaFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
        // Points at a member, not at anything of this call, so the pointer may stay on the handle,
        // which the client's destructor frees first.
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &m_extraCaFile);
    }
    // libcurl writes the buffer only when something fails, so text left from an earlier request
    // could otherwise be logged for this one.
    m_error[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, m_error);
}

// Lets a service's own refusal through: an error status whose body is a JSON object with a
// non-zero integer "code" becomes kHttpOk, so that the caller goes on to read the body. For
// {"code":1001} the result is kHttpOk; for {"code":0}, or a body without a code, the status is
// returned unchanged.
int serviceResult(int result, const std::string& body)
{
    if (!isHttpErrorStatus(result)) {
        return result;
    }
    const Json::Value root = JsonUtil::fromStringToValue(body);
    if (!root.isObject()) {
        return result;
    }
    const Json::Value& code = JsonUtil::getMember(root, "code");
    if (!code.isIntegral() && !code.isString()) {
        return result;
    }
    // Turning the value into text first lets 1001 and "1001" take the same path.
    const std::optional<int64_t> number = numtext::toInt64(JsonUtil::getJsonString(code));
    return number && *number != 0 ? kHttpOk : result;
}

IHttpClient* HttpFactory::createHttpClient()
{
    // The caller owns the client and gives it back through releaseHttpClient.
    return new HttpClient(trustedCaFile());
}

IHttpClient* HttpFactory::createHttpClient(const std::string& extraCaFile)
{
    return new HttpClient(extraCaFile);
}

void HttpFactory::releaseHttpClient(IHttpClient* client)
{
    // A null client is allowed, since delete ignores it.
    delete client;
}

} // namespace video
} // namespace kelo
