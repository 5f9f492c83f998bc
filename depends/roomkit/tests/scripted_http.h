// An HTTP client for the manager that never touches the network: each call is recorded with its
// time-outs and answered by a responder, which may also say how long the call "took" on the
// manual clock. A test can hold calls at a gate to pile up tasks behind a request in flight.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <norvicore/http_client.h>

#include "support/manual_clock.h"
#include "vmt_mgr.h"

struct HttpCall {
    std::string method;
    std::string url;
    std::string body;
    int connectTimeoutMs = 0;
    int timeoutMs = 0;
    int attempts = 0;
};

struct HttpAnswer {
    int result = 0;
    std::string reply = R"({"code":0})";
    uint64_t elapsedMs = 0;  // moved on the manual clock while the call is in flight
};

class HttpScript {
public:
    using Responder = std::function<HttpAnswer(const HttpCall&)>;

    explicit HttpScript(kelo::test::ManualClock& clock) : m_clock(clock) {}

    void respond(Responder responder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_responder = std::move(responder);
    }

    // Calls block from now until release().
    void hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_gate.notify_all();
    }
    std::size_t waiting() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

    std::vector<HttpCall> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<int> timeouts() const {
        std::vector<int> values;
        for (const HttpCall& call : calls()) values.push_back(call.timeoutMs);
        return values;
    }

    VmtMgrDeps deps() {
        VmtMgrDeps deps;
        deps.makeHttpClient = [this] {
            return HttpClientPtr(new Client(*this),
                                 [](kelo::video::IHttpClient* client) { delete client; });
        };
        return deps;
    }

private:
    class Client : public kelo::video::IHttpClient {
    public:
        explicit Client(HttpScript& script) : m_script(script) {}
        int get(const std::string& url, std::string& response, int connectMs, int timeoutMs,
                int attempts) override {
            return m_script.answer({"GET", url, "", connectMs, timeoutMs, attempts}, response);
        }
        int post(const std::string& url, const std::string& body, std::string& response,
                 int connectMs, int timeoutMs, int attempts) override {
            return m_script.answer({"POST", url, body, connectMs, timeoutMs, attempts}, response);
        }

    private:
        HttpScript& m_script;
    };

    int answer(const HttpCall& call, std::string& response) {
        Responder responder;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_waiting;
            m_gate.wait(lock, [&] { return !m_held; });
            --m_waiting;
            m_calls.push_back(call);
            responder = m_responder;
        }
        const HttpAnswer answer = responder ? responder(call) : HttpAnswer{};
        m_clock.advance(answer.elapsedMs);
        response = answer.reply;
        return answer.result;
    }

    kelo::test::ManualClock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_gate;
    Responder m_responder;
    std::vector<HttpCall> m_calls;
    bool m_held = false;
    std::size_t m_waiting = 0;
};
