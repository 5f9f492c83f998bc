// The file secret store: round trips, file modes, sealing, and damaged or foreign files.
#include <secretstore/secret_store.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks the file-backed secret store through its calls and through the files it leaves on disk.
// The fixture gives each test its own temporary directory, and the store works in a subfolder that
// tests wipe when they need a clean start. Several tests write with one store object, change the
// files behind it, then open a second object on the same folder to see what it loads. Loading has
// to come before storing there: a load must leave an unreadable file in place, while the next
// successful write moves it to a spare name.
class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/kelo_secretstore_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        // Only named here, not created, so the store has to make the folder itself.
        m_folder = m_root + "/kelo";
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Truncates in place: an existing file keeps its mode, and a symbolic link would be followed.
    void writeAll(const std::string& path, const std::string& data) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << data;
    }
    // Permission bits only, without the file type. stat follows links, and the zeroed struct makes
    // a failed call return 0. EXPECT is used because ASSERT cannot return from a non-void
    // function.
    unsigned mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 0777;
    }

    std::string m_root;
    std::string m_folder;
};

TEST_F(FileStoreTest, KeepsSecretsAcrossStoreObjects) {
    // The explicit length keeps both NUL bytes; without it the string would end at the first one,
    // as "pa".
    const std::string zeroes("pa\0ss\0", 6);
    {
        // The block destroys this object before the next one opens, so the later loads can only be
        // served from disk.
        auto store = secretstore::createFileStore(m_folder);
        EXPECT_STREQ(store->kind(), "file");
        EXPECT_FALSE(store->load("passWord").has_value());
        ASSERT_TRUE(store->store("passWord", "密码 Ünïcode"));
        ASSERT_TRUE(store->store("userCookie", "cookie=abc; path=/"));
        ASSERT_TRUE(store->store("zeroes", zeroes));
        EXPECT_EQ(store->load("passWord").value(), "密码 Ünïcode");
    }
    auto again = secretstore::createFileStore(m_folder);
    EXPECT_EQ(again->load("passWord").value(), "密码 Ünïcode");
    EXPECT_EQ(again->load("userCookie").value(), "cookie=abc; path=/");
    EXPECT_EQ(again->load("zeroes").value(), zeroes);
    // An empty secret removes the entry and leaves the others.
    ASSERT_TRUE(again->store("passWord", ""));
    EXPECT_FALSE(again->load("passWord").has_value());
    EXPECT_TRUE(again->load("userCookie").has_value());
    // Removing a name that has no entry counts as success.
    EXPECT_TRUE(again->store("never-stored", ""));
}

TEST_F(FileStoreTest, FilesAreTheUsersAloneAndSealed) {
    auto store = secretstore::createFileStore(m_folder);
    ASSERT_TRUE(store->store("userCookie", "VISIBLE-COOKIE-TEXT"));
    EXPECT_EQ(mode(m_folder), 0700u);
    EXPECT_EQ(mode(m_folder + "/secrets.key"), 0600u);
    EXPECT_EQ(mode(m_folder + "/secrets.sealed"), 0600u);
    EXPECT_EQ(fs::file_size(m_folder + "/secrets.key"), 32u);
    const std::string sealed = readAll(m_folder + "/secrets.sealed");
    EXPECT_EQ(sealed.find("VISIBLE-COOKIE-TEXT"), std::string::npos);
    // Entry names are sealed too, not just their values.
    EXPECT_EQ(sealed.find("userCookie"), std::string::npos);
    // Each write seals with a fresh nonce.
    ASSERT_TRUE(store->store("userCookie", "VISIBLE-COOKIE-TEXT"));
    EXPECT_NE(readAll(m_folder + "/secrets.sealed"), sealed);
}

TEST_F(FileStoreTest, DamagedFileIsSetAsideNotOverwritten) {
    const std::string cases[] = {"flip", "truncate", "empty", "foreign"};
    for (const std::string& damage : cases) {
        SCOPED_TRACE(damage);
        // Also clears the file set aside by the previous case; otherwise this one would be kept
        // under a numbered name instead of plain ".unreadable".
        fs::remove_all(m_folder);
        {
            auto store = secretstore::createFileStore(m_folder);
            ASSERT_TRUE(store->store("passWord", "secret"));
        }
        std::string sealed = readAll(m_folder + "/secrets.sealed");
        if (damage == "flip") {
            // Flips a single bit and keeps the length, so only a check over the content can notice
            // it.
            sealed[sealed.size() / 2] ^= 0x01;
        } else if (damage == "truncate") {
            sealed.resize(20);
        } else if (damage == "empty") {
            sealed.clear();
        } else {
            sealed = std::string(4096, 'x');
        }
        writeAll(m_folder + "/secrets.sealed", sealed);

        // A new object, so that the damaged file is read and not anything the first object still
        // remembers.
        auto store = secretstore::createFileStore(m_folder);
        EXPECT_FALSE(store->load("passWord").has_value());
        // Reading never moves or changes the file.
        EXPECT_EQ(readAll(m_folder + "/secrets.sealed"), sealed);
        ASSERT_TRUE(store->store("userCookie", "fresh"));
        EXPECT_EQ(readAll(m_folder + "/secrets.sealed.unreadable"), sealed);
        EXPECT_EQ(store->load("userCookie").value(), "fresh");
        EXPECT_FALSE(store->load("passWord").has_value());
    }
}

// Something other than a file where the secrets are: nothing blocks (a FIFO has no writer) or
// reads without end (a device); the thing is set aside at the next write, as a damaged file is.
// A file set aside earlier stays as it is when another damaged file is set aside.
TEST_F(FileStoreTest, EachDamagedFileIsKeptUnderItsOwnName) {
    std::string damaged[3];
    for (int round = 0; round < 3; ++round) {
        {
            auto store = secretstore::createFileStore(m_folder);
            ASSERT_TRUE(store->store("passWord", "secret " + std::to_string(round)));
        }
        // Round 0 gives 100 times 'a', round 1 gives 101 times 'b', round 2 gives 102 times 'c',
        // so a swapped or overwritten copy shows up in the comparisons below.
        damaged[round] = std::string(100 + round, static_cast<char>('a' + round));
        writeAll(m_folder + "/secrets.sealed", damaged[round]);
        auto store = secretstore::createFileStore(m_folder);
        ASSERT_TRUE(store->store("userCookie", "fresh"));
    }
    EXPECT_EQ(readAll(m_folder + "/secrets.sealed.unreadable"), damaged[0]);
    EXPECT_EQ(readAll(m_folder + "/secrets.sealed.unreadable.1"), damaged[1]);
    EXPECT_EQ(readAll(m_folder + "/secrets.sealed.unreadable.2"), damaged[2]);
    // The key is set aside along with the sealed file, under the same suffix. The differing keys
    // show that a new one is made after a file is set aside.
    EXPECT_EQ(fs::file_size(m_folder + "/secrets.key.unreadable"), 32u);
    EXPECT_EQ(fs::file_size(m_folder + "/secrets.key.unreadable.2"), 32u);
    EXPECT_NE(readAll(m_folder + "/secrets.key.unreadable"), readAll(m_folder + "/secrets.key.unreadable.1"));
}

TEST_F(FileStoreTest, SpecialFilesNeitherBlockNorStay) {
    const std::string cases[] = {"fifo", "folder", "device", "huge"};
    for (const std::string& kind : cases) {
        SCOPED_TRACE(kind);
        fs::remove_all(m_folder);
        {
            auto store = secretstore::createFileStore(m_folder);
            ASSERT_TRUE(store->store("passWord", "secret"));
        }
        const std::string sealed = m_folder + "/secrets.sealed";
        // mkfifo and create_symlink both fail when the name already exists.
        fs::remove(sealed);
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(sealed.c_str(), 0600), 0);
        } else if (kind == "folder") {
            fs::create_directory(sealed);
        } else if (kind == "device") {
            fs::create_symlink("/dev/zero", sealed);
        } else {
            // 3 << 20 is 3,145,728 bytes: an ordinary file, refused although reading it would end.
            writeAll(sealed, std::string(3 << 20, 'x'));
        }
        // symlink_status does not follow links, so the device case records a symbolic link. The
        // checks below then prove that the link itself stays on load and is moved on store, not
        // the device behind it.
        const fs::file_type type = fs::symlink_status(sealed).type();

        auto store = secretstore::createFileStore(m_folder);
        EXPECT_FALSE(store->load("passWord").has_value());
        EXPECT_EQ(fs::symlink_status(sealed).type(), type);
        ASSERT_TRUE(store->store("userCookie", "fresh"));
        EXPECT_EQ(fs::symlink_status(sealed + ".unreadable").type(), type);
        EXPECT_EQ(mode(sealed), 0600u);
        EXPECT_EQ(store->load("userCookie").value(), "fresh");
    }

    // A FIFO in place of the key: nothing opens and nothing can be kept, but nothing waits.
    fs::remove_all(m_folder);
    fs::create_directory(m_folder);
    ASSERT_EQ(::mkfifo((m_folder + "/secrets.key").c_str(), 0600), 0);
    auto store = secretstore::createFileStore(m_folder);
    EXPECT_FALSE(store->store("passWord", "secret"));
    EXPECT_FALSE(store->load("passWord").has_value());
    // Unlike an unreadable sealed file, an unusable key is left where it is, and the write fails
    // instead.
    EXPECT_EQ(fs::symlink_status(m_folder + "/secrets.key").type(), fs::file_type::fifo);
}

// A symbolic link among the store's files is never written through: what it leads to keeps its
// bytes and its mode, and the secrets are still kept.
TEST_F(FileStoreTest, LinksAreNeverWrittenThrough) {
    const std::string names[] = {"secrets.sealed", "secrets.sealed.tmp", "secrets.key"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
        const std::string target = m_root + "/elsewhere";
        const std::string content = "root:x:0:0:root:/root:/bin/bash\n";
        writeAll(target, content);
        // Set explicitly, since the umask decides the mode at creation. A store that tightened
        // permissions through the link would turn 0644 into 0600.
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        fs::create_symlink(target, m_folder + "/" + name);

        auto store = secretstore::createFileStore(m_folder);
        const bool kept = store->store("userCookie", "fresh");
        EXPECT_EQ(readAll(target), content);
        EXPECT_EQ(mode(target), 0644u);
        // With a linked key the store may either refuse or succeed; only the untouched target is
        // required. For the other two names the write must succeed and leave a regular file in
        // place of any link.
        if (name != "secrets.key") {
            EXPECT_TRUE(kept);
            EXPECT_EQ(store->load("userCookie").value(), "fresh");
            EXPECT_EQ(fs::symlink_status(m_folder + "/secrets.sealed").type(), fs::file_type::regular);
            EXPECT_EQ(mode(m_folder + "/secrets.sealed"), 0600u);
        }
    }
}

TEST_F(FileStoreTest, ForeignKeyOpensNothing) {
    {
        auto store = secretstore::createFileStore(m_folder);
        ASSERT_TRUE(store->store("passWord", "secret"));
    }
    // The right length with the wrong bytes, so the size check cannot be what rejects it.
    writeAll(m_folder + "/secrets.key", std::string(32, '\x42'));
    auto store = secretstore::createFileStore(m_folder);
    EXPECT_FALSE(store->load("passWord").has_value());

    // A key file of the wrong size is never replaced: nothing can be kept.
    writeAll(m_folder + "/secrets.key", "short");
    // With no sealed file left, the five-byte key is the only thing that can make the write fail.
    fs::remove(m_folder + "/secrets.sealed");
    auto broken = secretstore::createFileStore(m_folder);
    EXPECT_FALSE(broken->store("passWord", "secret"));
    EXPECT_EQ(readAll(m_folder + "/secrets.key"), "short");
}

TEST_F(FileStoreTest, FolderThatCannotBeMade) {
    writeAll(m_root + "/plainfile", "x");
    // The path runs through a regular file, so no directory can be created there. The factory
    // still returns an object, and the failure shows up as false from store and no value from
    // load.
    auto store = secretstore::createFileStore(m_root + "/plainfile/kelo");
    EXPECT_FALSE(store->store("passWord", "secret"));
    EXPECT_FALSE(store->load("passWord").has_value());
}

} // namespace
