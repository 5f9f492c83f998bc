// A blocking HTTP client for the JSON web services, over libcurl.
//
// Each owner makes its own client and calls it from one thread at a time. A client keeps one
// libcurl handle per URL text, so a kept-alive connection is reused by the next request to the
// same URL. An https URL's server must show a certificate that chains to the system's CA store
// (or to the extra CA file of the trust setting, norvicore/tls_trust.h, or the one the client was
// made with) and names the URL's host; otherwise the request fails before anything is sent.
// Every request carries the same four header lines (keep-alive, JSON content type and accept,
// utf-8) and nothing else: no cookie or credential travels in a header of this client.
#pragma once

#include <string>

namespace kelo {
namespace video {

// Results of get and post.
enum HttpResult : int {
    kHttpOk = 0,            // the server answered with a status below 400; the response holds the body
    kHttpFailed = 1,        // another libcurl failure, not retried; also a call with no attempt
    kHttpNoHandle = 2,      // no libcurl handle for the URL; nothing was sent
    kHttpResolveFailed = 3, // the last attempt could not resolve the host name
    kHttpConnectFailed = 4, // the last attempt could not connect
    kHttpTimeout = 5,       // the last attempt timed out
    // 400 and above: the server answered with this error status (the result is the status
    // itself, not retried); the response holds the body of that answer, an error page or a
    // service's own refusal.
    kHttpErrorStatusFirst = 400,
};

// The longest response body get and post read.
constexpr size_t kHttpMaxResponseBytes = 8u << 20;

// Whether a result of get or post is an answer with an error status.
inline bool isHttpErrorStatus(int result) { return result >= kHttpErrorStatusFirst; }

// The result of an exchange with a JSON web service as its callers read it. A service may send
// its refusal (a JSON object with a non-zero "code") with an error status; that answer is read
// as a refusal that came with status 200 is, as kHttpOk, so that the caller sees the service's
// code. Every other result, an error status with any other body among them, stays as it is.
int serviceResult(int result, const std::string& body);

class IHttpClient {
public:
    virtual ~IHttpClient() = default;

    // Both block for at most attempts × timeoutMs (plus 100 ms after each failed name resolution
    // but the last). connectTimeoutMs bounds the connection phase of one attempt, timeoutMs the
    // whole attempt. Time-outs, failed resolutions and refused connections are tried again until
    // the attempts are used up; any other failure ends the call at once, and so does an answer
    // with an error status (its status is the result). response always holds only the body of
    // the last attempt. attempts below 1 fail with kHttpFailed. A body longer than
    // kHttpMaxResponseBytes ends the call at once with kHttpFailed and an empty response: the
    // services answer in a few kilobytes, and a server that sends more is not read into memory.
    virtual int get(const std::string& url, std::string& response, int connectTimeoutMs, int timeoutMs,
                    int attempts) = 0;
    // body is sent as it is, with its exact length, so it may hold any bytes.
    virtual int post(const std::string& url, const std::string& body, std::string& response,
                     int connectTimeoutMs, int timeoutMs, int attempts) = 0;
    // For an owner that will not wait for a server any longer (it is going away): the call in
    // progress ends within about a second, and it and every later call fail with kHttpFailed
    // without trying again. May be called from any thread; there is no way back.
    virtual void cancel() {}
};

class HttpFactory {
public:
    // A new client; the caller owns it and gives it back with releaseHttpClient. Without an
    // argument it trusts, beside the system's CAs, the extra CA file of the trust setting as it
    // stands now (trustedCaFile()); extraCaFile: a PEM file of CAs trusted beside the system's
    // instead (empty: none).
    static IHttpClient* createHttpClient();
    static IHttpClient* createHttpClient(const std::string& extraCaFile);
    // Deletes a client made by createHttpClient; nullptr is ignored.
    static void releaseHttpClient(IHttpClient* client);
};

} // namespace video
} // namespace kelo
