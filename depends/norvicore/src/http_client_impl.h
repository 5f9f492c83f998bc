// The libcurl implementation behind kelo::video::IHttpClient.
#pragma once

#include <norvicore/http_client.h>

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <string>

namespace kelo {
namespace video {

class HttpClient : public IHttpClient {
public:
    explicit HttpClient(std::string extraCaFile = std::string());
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    int get(const std::string& url, std::string& response, int connectTimeoutMs, int timeoutMs,
            int attempts) override;
    int post(const std::string& url, const std::string& body, std::string& response, int connectTimeoutMs,
             int timeoutMs, int attempts) override;
    void cancel() override;

    // The number of URLs that hold a handle of this client.
    std::size_t handleCount() const { return m_handles.size(); }
    // The number of live clients in the process.
    static int liveClients();

private:
    struct Request;
    CURL* handleFor(const std::string& url, const char* method);
    int attemptsLoop(const Request& request, CURL* handle, std::string& response, int attempts);
    void configure(const Request& request, CURL* handle, curl_slist* headers, std::string& response);
    static int checkCancelled(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    const std::string m_extraCaFile;
    std::map<std::string, CURL*> m_handles;
    char m_error[CURL_ERROR_SIZE] = {};  // libcurl's text for the last failure
    std::atomic<bool> m_cancelled{false};  // set by cancel from any thread, read by the calls
};

// The URL as it may appear in a log line: scheme, host, port and path; user information, query
// and fragment, which may carry credentials or tokens, are left out.
std::string loggableUrl(const std::string& url);

} // namespace video
} // namespace kelo
