// Throwaway certificates and a TLS server on 127.0.0.1 for tests.
//
// TlsCertificates makes, with the openssl command, a test CA and three server identities in a
// temporary folder of its own (removed by the destructor): one for 127.0.0.1 from the test CA,
// one for another host name from the test CA, one for 127.0.0.1 from a CA nobody trusts.
//
// TlsServer serves one identity on a free loopback port, on a thread of its own that its
// destructor joins. It answers every HTTP request with 200 and a fixed body, accepts a websocket
// upgrade on any path and echoes each text frame back. It records what reached it after its TLS
// handshake, so a test can tell that a refused client sent nothing.
//
//     kelo::test::TlsCertificates certificates;
//     ASSERT_TRUE(certificates.ok()) << certificates.error();
//     kelo::test::TlsServer server(certificates.server());
//     options.caFile = certificates.caFile();
//     auto ws = wsclient::WebSocket::fromUrl(server.url("wss", "/ws"), options);
//     EXPECT_EQ(server.requests().size(), 1u);
//
// Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelo {
namespace test {

struct TlsIdentity {
    std::string certificateFile;  // PEM
    std::string keyFile;          // PEM, unencrypted
};

class TlsCertificates {
public:
    static constexpr const char* kOtherHost = "other.kelo.test";

    TlsCertificates();
    ~TlsCertificates();
    TlsCertificates(const TlsCertificates&) = delete;
    TlsCertificates& operator=(const TlsCertificates&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    std::string caFile() const;           // the test CA's certificate
    TlsIdentity server() const;           // 127.0.0.1, from the test CA
    TlsIdentity otherHost() const;        // kOtherHost only, from the test CA
    TlsIdentity unknownAuthority() const; // 127.0.0.1, from a CA no client trusts

private:
    std::string m_folder;
    std::string m_error;
};

class TlsServer {
public:
    explicit TlsServer(const TlsIdentity& identity, std::string replyBody = R"({"code":0})");
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    uint16_t port() const;
    // scheme://127.0.0.1:<port><path>
    std::string url(const std::string& scheme, const std::string& path) const;

    std::size_t handshakes() const;               // TLS handshakes completed
    std::vector<std::string> requests() const;    // "<method> <target>" of each request read
    std::vector<std::string> frames() const;      // websocket text frames received

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace test
}  // namespace kelo
