/*
 * Puts the CA settings in the process environment into a known state for one scope, and builds the
 * cases run under them. The constructor saves and clears both names before it sets one; the
 * destructor puts the saved state back. The environment is process-wide, so nested scopes must end
 * in reverse order.
 */
#include "support/trust_setting.h"

#include <stdlib.h>

namespace kelo {
namespace test {

namespace {

// A name set by the constructor but absent here would stay set after the scope.
const char* const kNames[] = {"KELO_CA_FILE", "KELO_ROOM_CA_FILE"};

}  // namespace

ScopedCaFileSetting::ScopedCaFileSetting(const char* name, const std::string& caFile) {
    for (const char* known : kNames) {
        Saved saved;
        saved.name = known;
        if (const char* value = ::getenv(known)) {
            saved.set = true;
            // Copied before unsetenv, which may invalidate the pointer; an empty value still
            // counts as set.
            saved.value = value;
        }
        m_saved.push_back(saved);
        ::unsetenv(known);
    }
    if (name != nullptr) {
        ::setenv(name, caFile.c_str(), 1);
    }
}

ScopedCaFileSetting::~ScopedCaFileSetting() {
    for (const Saved& saved : m_saved) {
        if (saved.set) {
            ::setenv(saved.name.c_str(), saved.value.c_str(), 1);
        } else {
            ::unsetenv(saved.name.c_str());
        }
    }
}

// The cases hold only paths, so certificates must outlive their use: its destructor removes the
// files.
std::vector<TrustCase> trustCases(const TlsCertificates& certificates) {
    return {
        {"the setting names the test CA", "KELO_CA_FILE", certificates.caFile(), certificates.server(), true},
        {"the older name names the test CA", "KELO_ROOM_CA_FILE", certificates.caFile(), certificates.server(), true},
        {"no setting", nullptr, "", certificates.server(), false},
        {"the setting names no readable file", "KELO_CA_FILE", certificates.caFile() + ".missing",
         certificates.server(), false},
        {"the server's certificate is from an unknown CA", "KELO_CA_FILE", certificates.caFile(),
         certificates.unknownAuthority(), false},
    };
}

}  // namespace test
}  // namespace kelo
