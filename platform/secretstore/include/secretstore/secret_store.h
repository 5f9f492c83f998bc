// SecretStore: named secrets kept out of the settings file.
//
// The file store keeps every secret in one AES-256-GCM sealed file; its 32-byte key is made
// at random on first use and kept in a file of mode 0600 next to it. A sealed file that cannot
// be opened (key lost, file damaged) is moved aside, never overwritten, and the store starts
// empty. One store object per folder; calls are not synchronised.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace secretstore {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Keeps the secret under name; an empty secret removes it. False when it could not be kept.
    virtual bool store(const std::string& name, const std::string& secret) = 0;
    // The secret kept under name; nothing when there is none or the store cannot be read.
    virtual std::optional<std::string> load(const std::string& name) = 0;
    // What the store is, for the log ("file", ...).
    virtual const char* kind() const = 0;
};

// A store in folder (created, mode 0700, when missing): "secrets.key" and "secrets.sealed".
std::unique_ptr<SecretStore> createFileStore(const std::string& folder);

} // namespace secretstore
