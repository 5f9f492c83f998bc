/*
 * Keeps a map of named secrets in one encrypted file that is read and rewritten whole. store
 * decrypts the map, changes one entry, encrypts it under a fresh nonce and replaces the file; load
 * decrypts it and picks one entry. Reading runs through readFile, key, unseal and decode, writing
 * through encode, seal and writeFileAtomically. Between calls FileStore holds just its paths and
 * the key, so the secrets are read anew each time. When a write meets a sealed file that cannot be
 * opened, that file and its key are set aside first and a new pair is begun.
 */
#include <secretstore/secret_store.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <journal/xlog.h>

namespace secretstore {
namespace {

// Opens the sealed file, followed by nonce, ciphertext and tag. GCM adds no padding, so the file
// is 32 bytes longer than the encoded map (4 + 12 + 16).
constexpr char kMagic[4] = {'K', 'S', 'S', '1'};
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMaxFileSize = 1 << 20; // far above what a few secrets need

using Bytes = std::vector<unsigned char>;
using Secrets = std::map<std::string, std::string>;

// Missing is kept apart from Failed because only an absent file may lead to a new key or an empty
// store. After Failed the content may still be intact, so the callers give up without replacing
// it.
enum class ReadResult { Read, Missing, Damaged, Failed };

// Reads a whole regular file of at most kMaxFileSize bytes. Damaged: something else is there (a
// FIFO, which would block the read, a device, a folder) or the file is too large.
ReadResult readFile(const std::string& path, Bytes& out) {
    out.clear();
    // O_NONBLOCK keeps the open itself from waiting for a writer when path is a FIFO; reads of a
    // regular file are not affected.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadResult::Failed;
    }
    // The check looks at the opened descriptor, so it concerns the same file that is read below,
    // even if path is renamed meanwhile.
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFileSize)) {
        ::close(fd);
        return ReadResult::Damaged;
    }
    unsigned char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0) {
            break;
        }
        out.insert(out.end(), buf, buf + n);
        // The size is checked again because the file may grow after fstat.
        if (out.size() > kMaxFileSize) {
            ::close(fd);
            return ReadResult::Damaged;
        }
    }
    ::close(fd);
    return ReadResult::Read;
}

// Writes through a temporary file of mode 0600 and renames it over path. Whatever is at the
// temporary name (a write cut short, a link) is removed, never written through: the file is made
// anew.
bool writeFileAtomically(const std::string& path, const Bytes& data) {
    const std::string temp = path + ".tmp";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    // write may take only part of the data, so the loop goes on from done.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that the new name does not reach the disk ahead of
    // its content. Until the rename, path keeps its old content.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Writes the lowest byte first whatever the machine's byte order: 300 becomes 2c 01 00 00.
void putU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

// Needs pos <= in.size(), or the subtraction would wrap. The readers keep this by moving pos only
// after checking what is left; on false pos stays where it was.
bool getU32(const Bytes& in, std::size_t& pos, uint32_t& v) {
    if (in.size() - pos < 4) {
        return false;
    }
    v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(in[pos + i]) << (8 * i);
    }
    pos += 4;
    return true;
}

bool getText(const Bytes& in, std::size_t& pos, std::string& text) {
    uint32_t length = 0;
    // The length is compared with the bytes left, not added to pos, so a huge value from a damaged
    // file cannot overflow the sum.
    if (!getU32(in, pos, length) || in.size() - pos < length) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(in.data() + pos), length);
    pos += length;
    return true;
}

// Layout: the entry count, then for each entry the name's length, the name, the value's length and
// the value. One secret "a" = "xy" takes 4 + 4 + 1 + 4 + 2 = 15 bytes.
Bytes encode(const Secrets& secrets) {
    Bytes out;
    putU32(out, static_cast<uint32_t>(secrets.size()));
    for (const auto& [name, value] : secrets) {
        putU32(out, static_cast<uint32_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        putU32(out, static_cast<uint32_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

bool decode(const Bytes& in, Secrets& secrets) {
    std::size_t pos = 0;
    uint32_t count = 0;
    // An entry takes at least eight bytes for its two lengths, which bounds a believable count
    // before the loop starts.
    if (!getU32(in, pos, count) || count > in.size() / 8) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        std::string value;
        if (!getText(in, pos, name) || !getText(in, pos, value)) {
            return false;
        }
        secrets[name] = value;
    }
    // Left-over bytes count as damage. On false, secrets may already hold some entries; readAll
    // clears them.
    return pos == in.size();
}

bool seal(const Bytes& key, const Bytes& plain, Bytes& out) {
    unsigned char nonce[kNonceSize];
    // A nonce must not repeat under the same key, or GCM loses its protection, so each sealing
    // draws a new one.
    if (RAND_bytes(nonce, sizeof(nonce)) != 1) {
        return false;
    }
    out.assign(kMagic, kMagic + sizeof(kMagic));
    out.insert(out.end(), nonce, nonce + sizeof(nonce));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    // After the first failure the && chain skips the remaining cipher steps, and the context is
    // still freed in one place.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1;
    // The header is authenticated with the content.
    int n = 0;
    // A null output buffer makes this additional data: it enters the tag but is not encrypted, so
    // unseal has to feed the same 16 bytes.
    ok = ok && EVP_EncryptUpdate(ctx, nullptr, &n, out.data(), static_cast<int>(out.size())) == 1;
    Bytes cipher(plain.size() + 16);
    int written = 0;
    ok = ok && EVP_EncryptUpdate(ctx, cipher.data(), &written, plain.data(), static_cast<int>(plain.size())) == 1;
    int tail = 0;
    ok = ok && EVP_EncryptFinal_ex(ctx, cipher.data() + written, &tail) == 1;
    unsigned char tag[kTagSize];
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof(tag), tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        return false;
    }
    out.insert(out.end(), cipher.begin(), cipher.begin() + written + tail);
    out.insert(out.end(), tag, tag + sizeof(tag));
    return true;
}

bool unseal(const Bytes& key, const Bytes& in, Bytes& plain) {
    const std::size_t header = sizeof(kMagic) + kNonceSize;
    // The size check also keeps the subtraction for cipherSize from wrapping. An input of exactly
    // 32 bytes has an empty ciphertext.
    if (in.size() < header + kTagSize || std::memcmp(in.data(), kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    const std::size_t cipherSize = in.size() - header - kTagSize;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    plain.assign(cipherSize + 16, 0);
    int n = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), in.data() + sizeof(kMagic)) == 1;
    ok = ok && EVP_DecryptUpdate(ctx, nullptr, &n, in.data(), static_cast<int>(header)) == 1;
    int written = 0;
    ok = ok && EVP_DecryptUpdate(ctx, plain.data(), &written, in.data() + header, static_cast<int>(cipherSize)) == 1;
    Bytes tag(in.end() - kTagSize, in.end());
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
    int tail = 0;
    // The tag is compared here, after plain was already filled. Until this succeeds the bytes are
    // unproven, which is why a failure clears them.
    ok = ok && EVP_DecryptFinal_ex(ctx, plain.data() + written, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        plain.clear();
        return false;
    }
    plain.resize(static_cast<std::size_t>(written + tail));
    return true;
}

// m_key stays empty until a key file is read or made, then serves later calls until readAll sets
// the files aside or the destructor wipes it.
class FileStore : public SecretStore {
public:
    explicit FileStore(std::string folder)
        : m_folder(std::move(folder)), m_keyPath(m_folder + "/secrets.key"), m_sealedPath(m_folder + "/secrets.sealed") {}

    ~FileStore() override {
        if (!m_key.empty()) {
            OPENSSL_cleanse(m_key.data(), m_key.size());
        }
    }

    bool store(const std::string& name, const std::string& secret) override {
        Secrets secrets;
        // With forWrite set, a sealed file that cannot be opened is moved away and the store goes
        // on with an empty map.
        if (!readAll(secrets, true)) {
            return false;
        }
        if (secret.empty()) {
            // Removing a name that is not there succeeds without writing anything or making a key.
            if (secrets.erase(name) == 0) {
                return true;
            }
        } else {
            secrets[name] = secret;
        }
        Bytes sealed;
        // On first use, or after files were set aside, m_key is still empty here, so key(true) has
        // to run before seal.
        if (!key(true) || !seal(m_key, encode(secrets), sealed) || !writeFileAtomically(m_sealedPath, sealed)) {
            xlog::loge("[%s]: the secret could not be kept", "FileStore::store");
            return false;
        }
        return true;
    }

    std::optional<std::string> load(const std::string& name) override {
        Secrets secrets;
        if (!readAll(secrets, false)) {
            return std::nullopt;
        }
        const auto it = secrets.find(name);
        if (it == secrets.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    const char* kind() const override { return "file"; }

private:
    bool ensureFolder() {
        // mkdir makes only the last part of the path, so the parent must exist. EEXIST may also
        // mean a plain file, hence the stat below.
        if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        struct stat st {};
        return ::stat(m_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Loads the key, making it when create is set and there is none yet.
    bool key(bool create) {
        if (m_key.size() == kKeySize) {
            return true;
        }
        Bytes bytes;
        const ReadResult read = readFile(m_keyPath, bytes);
        if (read == ReadResult::Read) {
            if (bytes.size() != kKeySize) {
                xlog::loge("[%s]: the key file has a wrong size", "FileStore::key");
                return false;
            }
            m_key = bytes;
            return true;
        }
        if (read == ReadResult::Damaged) {
            xlog::loge("[%s]: the key file is not a key", "FileStore::key");
        }
        // A key is made only where no key file exists: replacing one that is present but
        // unreadable would lose whatever was sealed with it.
        if (read != ReadResult::Missing || !create || !ensureFolder()) {
            return false;
        }
        Bytes fresh(kKeySize);
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
            return false;
        }
        // O_EXCL: a key made meanwhile by another process is never replaced.
        const int fd = ::open(m_keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Another process made the key first, so its key is read instead. Passing false ends
            // the recursion after this one step.
            return errno == EEXIST && key(false);
        }
        const bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && ::fsync(fd) == 0;
        ::close(fd);
        // A partly written key would be refused for its size by later calls, so it is removed and
        // the next attempt can start over.
        if (!ok) {
            ::unlink(m_keyPath.c_str());
            return false;
        }
        m_key = fresh;
        return true;
    }

    // Reads every secret. A sealed file that cannot be opened is moved aside when forWrite is
    // set, so that the store can go on without destroying what may still be recovered.
    bool readAll(Secrets& secrets, bool forWrite) {
        Bytes sealed;
        const ReadResult read = readFile(m_sealedPath, sealed);
        // No sealed file means an empty store, which is a success. A failed read stops even a
        // write, since going on would replace a file that may be intact.
        if (read == ReadResult::Missing || read == ReadResult::Failed) {
            return read == ReadResult::Missing;
        }
        Bytes plain;
        // key(false) is used because a newly made key could not open a file that already exists.
        if (read == ReadResult::Read && key(false) && unseal(m_key, sealed, plain) && decode(plain, secrets)) {
            return true;
        }
        secrets.clear();
        xlog::logw("[%s]: the sealed secrets cannot be opened", "FileStore::readAll");
        if (!forWrite) {
            return false;
        }
        // Under a name no earlier set-aside file holds: ".unreadable", then ".unreadable.N".
        std::string suffix;
        for (int n = 0; n < 100; ++n) {
            const std::string candidate = n == 0 ? ".unreadable" : ".unreadable." + std::to_string(n);
            struct stat st {};
            // Both names must be free, so that the sealed file and its key get the same suffix and
            // can be matched later. lstat also notices a dangling link.
            if (::lstat((m_sealedPath + candidate).c_str(), &st) != 0 && ::lstat((m_keyPath + candidate).c_str(), &st) != 0) {
                suffix = candidate;
                break;
            }
        }
        // With all 100 names taken the suffix stays empty and the write is refused, leaving the
        // old file in place.
        if (suffix.empty() || ::rename(m_sealedPath.c_str(), (m_sealedPath + suffix).c_str()) != 0) {
            return false;
        }
        // A key that does not open the file is kept next to it.
        ::rename(m_keyPath.c_str(), (m_keyPath + suffix).c_str());
        // The cached key belongs to the files just set aside. Dropping it makes the following
        // key(true) go back to the disk.
        OPENSSL_cleanse(m_key.data(), m_key.size());
        m_key.clear();
        return true;
    }

    std::string m_folder;
    std::string m_keyPath;
    std::string m_sealedPath;
    Bytes m_key;
};

} // namespace

// Nothing on disk is touched here; a missing folder is made together with the key, when a secret
// is first stored.
std::unique_ptr<SecretStore> createFileStore(const std::string& folder) {
    return std::make_unique<FileStore>(folder);
}

} // namespace secretstore
