// The CA file setting of the HTTPS clients, and the cases every client is checked with.
//
// ScopedCaFileSetting sets the setting under its name or its older name (or leaves both unset)
// for its lifetime, and restores both names as they were. Make it before the client under test,
// which reads the setting when it is made.
//
// trustCases lists what each client must do against a TlsServer: reach it when the setting
// names the test CA under either name; be refused, with nothing sent, without the setting, with
// an unreadable file, or when the server's certificate comes from a CA nobody trusts.
//
//     kelo::test::TlsCertificates certificates;
//     for (const kelo::test::TrustCase& c : kelo::test::trustCases(certificates)) {
//         SCOPED_TRACE(c.name);
//         kelo::test::ScopedCaFileSetting setting(c.settingName, c.caFile);
//         kelo::test::TlsServer server(c.identity, reply);
//         EXPECT_EQ(requestSucceeds(server.url("https", "/path")), c.trusted);
//         EXPECT_EQ(server.requests().empty(), !c.trusted);
//     }
#pragma once

#include <string>
#include <vector>

#include "support/tls_server.h"

namespace kelo {
namespace test {

class ScopedCaFileSetting {
public:
    // name: "KELO_CA_FILE", "KELO_ROOM_CA_FILE", or nullptr for neither; the other name is unset.
    ScopedCaFileSetting(const char* name, const std::string& caFile);
    ~ScopedCaFileSetting();
    ScopedCaFileSetting(const ScopedCaFileSetting&) = delete;
    ScopedCaFileSetting& operator=(const ScopedCaFileSetting&) = delete;

private:
    struct Saved {
        std::string name;
        bool set = false;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

struct TrustCase {
    const char* name;
    const char* settingName;  // nullptr: the setting is unset
    std::string caFile;
    TlsIdentity identity;     // what the server shows
    bool trusted;             // the request reaches the server and succeeds
};

std::vector<TrustCase> trustCases(const TlsCertificates& certificates);

}  // namespace test
}  // namespace kelo
