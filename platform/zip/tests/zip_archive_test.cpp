// Zip archives written here and read by Python's zipfile and Info-ZIP's unzip, archives made by
// Python read here (hostile entry names and links reported as they are), and the checks on
// sizes and checksums of a damaged archive.
#include <gtest/gtest.h>

#include <zip/zip_archive.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using kelo::zip::ZipArchive;
using kelo::zip::ZipEntry;

namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zip_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!m_path.empty()) {
            std::system(("rm -rf '" + m_path + "'").c_str());
        }
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Runs a command and returns its standard output; status receives its exit status.
std::string run(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

bool havePython() {
    int status = 0;
    run("python3 -c 'import zipfile' 2>/dev/null", status);
    return status == 0;
}

std::string binaryPayload(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::map<std::string, std::string> entriesOf(const std::string& archivePath) {
    std::map<std::string, std::string> contents;
    ZipArchive archive(archivePath);
    if (!archive.open(ZipArchive::ReadOnly)) {
        return contents;
    }
    for (const ZipEntry& entry : archive.getEntries()) {
        std::string bytes;
        if (archive.readEntry(entry, bytes)) {
            contents[entry.name] = bytes;
        }
    }
    return contents;
}


// Little-endian fields of the zip format.
void put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// An archive of one entry, written field by field: its stored bytes (method 0 stored, 8
// deflated), the size of what they hold and the checksum stated in both headers.
std::string oneEntryArchive(const std::string& name, uint16_t method, const std::string& stored, uint32_t size,
                            uint32_t crc) {
    auto common = [&](std::string& out) {
        put16(out, 20);     // version needed
        put16(out, 0);      // flags
        put16(out, method);
        put16(out, 0);      // time
        put16(out, 0x21);   // date: 1 Jan 1980
        put32(out, crc);
        put32(out, static_cast<uint32_t>(stored.size()));
        put32(out, size);
        put16(out, static_cast<uint32_t>(name.size()));
        put16(out, 0);      // extra field
    };
    std::string zip;
    put32(zip, 0x04034b50);
    common(zip);
    zip += name + stored;
    const uint32_t directory = static_cast<uint32_t>(zip.size());
    put32(zip, 0x02014b50);
    put16(zip, 20);         // made by
    common(zip);
    put16(zip, 0);          // comment
    put16(zip, 0);          // disk
    put16(zip, 0);          // internal attributes
    put32(zip, 0);          // external attributes
    put32(zip, 0);          // offset of the local header
    zip += name;
    const uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, directorySize);
    put32(zip, directory);
    put16(zip, 0);          // comment
    return zip;
}
} // namespace

TEST(ZipArchive, RoundTripReadByPythonAndUnzip) {
    TempDir dir;
    const std::map<std::string, std::string> files = {
        {"kelo.log", "first line\nsecond line\n"},
        {"kelo.1.log", binaryPayload(300 * 1024)},
        {"empty.log", ""},
        {"会议.log", "utf-8 name"},
    };
    for (const auto& file : files) {
        writeFile(dir.file(file.first), file.second);
    }
    const std::string path = dir.file("logs.zip");
    {
        ZipArchive archive(path);
        ASSERT_TRUE(archive.open(ZipArchive::New)) << archive.lastError();
        for (const auto& file : files) {
            ASSERT_TRUE(archive.addFile(file.first, dir.file(file.first))) << archive.lastError();
        }
        // The bytes were taken at add time: a file changed before the close does not matter.
        writeFile(dir.file("kelo.log"), "rewritten after it was added");
        ASSERT_TRUE(archive.close()) << archive.lastError();
    }

    // Our own reader gives back every entry as it was added.
    std::map<std::string, std::string> expected = files;
    EXPECT_EQ(entriesOf(path), expected);

    if (!havePython()) {
        GTEST_SKIP() << "python3 with zipfile is not installed: the archive was not checked by a second reader";
    }
    int status = 0;
    // Python checks every checksum and prints name, size and content digest per entry.
    const std::string listing = run(
        "PYTHONIOENCODING=utf-8 python3 -c 'import sys, zipfile, hashlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
        "    print(i.filename, i.file_size, hashlib.md5(z.read(i)).hexdigest())' '" + path + "'",
        status);
    ASSERT_EQ(status, 0) << listing;
    std::string wanted;
    for (const auto& file : files) { // std::map: sorted by name as Python sorts them (UTF-8 order)
        int md5Status = 0;
        writeFile(dir.file("probe"), file.second);
        const std::string digest = run("md5sum '" + dir.file("probe") + "' | cut -c1-32", md5Status);
        wanted += file.first + " " + std::to_string(file.second.size()) + " " + digest;
    }
    EXPECT_EQ(listing, wanted);

    const std::string test = run("unzip -tq '" + path + "' 2>&1", status);
    if (status != 127) {
        EXPECT_EQ(status, 0) << test;
    }
}

TEST(ZipArchive, HostileEntriesAreReportedAsTheyAre) {
    if (!havePython()) {
        GTEST_SKIP() << "python3 with zipfile is not installed: no hostile archive can be made";
    }
    TempDir dir;
    const std::string path = dir.file("hostile.zip");
    int status = 0;
    const std::string made = run(
        "python3 -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], \"w\")\n"
        "z.writestr(\"../escape.txt\", \"up\")\n"
        "z.writestr(\"/etc/absolute.txt\", \"abs\")\n"
        "link = zipfile.ZipInfo(\"link\")\n"
        "link.create_system = 3\n"
        "link.external_attr = (0o120777 << 16)\n"
        "z.writestr(link, \"/etc/passwd\")\n"
        "z.writestr(\"folder/\", \"\")\n"
        "z.writestr(\"folder/plain.txt\", \"plain\")\n"
        "z.close()' '" + path + "' 2>&1",
        status);
    ASSERT_EQ(status, 0) << made;

    ZipArchive archive(path);
    ASSERT_TRUE(archive.open(ZipArchive::ReadOnly)) << archive.lastError();
    const std::vector<ZipEntry> entries = archive.getEntries();
    ASSERT_EQ(entries.size(), 5u);
    struct Expected {
        const char* name;
        bool isLink;
        bool isDirectory;
    };
    const Expected table[] = {
        {"../escape.txt", false, false}, {"/etc/absolute.txt", false, false}, {"link", true, false},
        {"folder/", false, true},        {"folder/plain.txt", false, false},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(entries[i].name, table[i].name);
        EXPECT_EQ(entries[i].isLink, table[i].isLink);
        EXPECT_EQ(entries[i].isDirectory, table[i].isDirectory);
    }
    std::string bytes;
    ASSERT_TRUE(archive.readEntry(entries[4], bytes));
    EXPECT_EQ(bytes, "plain");
    // Reading is all this layer does: nothing was written next to the archive.
    EXPECT_FALSE(exists(dir.file("escape.txt")));
}

TEST(ZipArchive, SizesAndChecksumsAreCheckedOnRead) {
    TempDir dir;
    const std::string payload = binaryPayload(64 * 1024);
    writeFile(dir.file("data.bin"), payload);
    const std::string path = dir.file("data.zip");
    {
        ZipArchive archive(path);
        ASSERT_TRUE(archive.open(ZipArchive::New));
        ASSERT_TRUE(archive.addFile("data.bin", dir.file("data.bin")));
        ASSERT_TRUE(archive.close());
    }
    {
        ZipArchive archive(path);
        ASSERT_TRUE(archive.open(ZipArchive::ReadOnly));
        const std::vector<ZipEntry> entries = archive.getEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].size, payload.size());
        std::string bytes = "stale";
        EXPECT_FALSE(archive.readEntry(entries[0], bytes, payload.size() - 1)); // above the reader's limit
        EXPECT_TRUE(bytes.empty());
        ZipEntry missing = entries[0];
        missing.index = 7;
        EXPECT_FALSE(archive.readEntry(missing, bytes));
    }

    // One byte of the stored data flipped: the checksum fails and nothing is returned.
    std::string damaged = readFile(path);
    ASSERT_GT(damaged.size(), payload.size() / 2); // the middle lies in the stored data
    const size_t middle = damaged.size() / 2;
    damaged[middle] = static_cast<char>(damaged[middle] ^ 0x5a);
    writeFile(dir.file("damaged.zip"), damaged);
    {
        ZipArchive archive(dir.file("damaged.zip"));
        ASSERT_TRUE(archive.open(ZipArchive::ReadOnly)) << archive.lastError();
        const std::vector<ZipEntry> entries = archive.getEntries();
        ASSERT_EQ(entries.size(), 1u);
        std::string bytes;
        EXPECT_FALSE(archive.readEntry(entries[0], bytes));
        EXPECT_TRUE(bytes.empty());
    }

    // Not a zip file, a cut one, a missing one: open fails with a reason.
    writeFile(dir.file("text.zip"), "just some text, no archive");
    writeFile(dir.file("cut.zip"), readFile(path).substr(0, 200));
    for (const char* name : {"text.zip", "cut.zip", "missing.zip"}) {
        SCOPED_TRACE(name);
        ZipArchive archive(dir.file(name));
        EXPECT_FALSE(archive.open(ZipArchive::ReadOnly));
        EXPECT_FALSE(archive.lastError().empty());
        EXPECT_TRUE(archive.getEntries().empty());
    }
}

// An entry is read only when its bytes have the checksum it states, an empty one too.
TEST(ZipArchive, EveryEntryIsReadOnlyWithTheChecksumItStates) {
    struct Case {
        const char* what;
        uint16_t method;
        std::string stored;
        std::string content;
        uint32_t crc;
        bool read;
    };
    const std::string deflatedEmpty("\x03\x00", 2);
    const Case cases[] = {
        {"empty, stored, right checksum", 0, "", "", 0, true},
        {"empty, stored, wrong checksum", 0, "", "", 0x1234abcd, false},
        {"empty, deflated, right checksum", 8, deflatedEmpty, "", 0, true},
        {"empty, deflated, wrong checksum", 8, deflatedEmpty, "", 0x1234abcd, false},
        {"three bytes, right checksum", 0, "abc", "abc", 0x352441c2, true},
        {"three bytes, wrong checksum", 0, "abc", "abc", 0x352441c3, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("crafted.zip");
        writeFile(path, oneEntryArchive("entry.txt", c.method, c.stored, static_cast<uint32_t>(c.content.size()), c.crc));
        ZipArchive archive(path);
        ASSERT_TRUE(archive.open(ZipArchive::ReadOnly)) << archive.lastError();
        const std::vector<ZipEntry> entries = archive.getEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "entry.txt");
        std::string bytes = "stale";
        EXPECT_EQ(archive.readEntry(entries[0], bytes), c.read) << archive.lastError();
        EXPECT_EQ(bytes, c.read ? c.content : std::string());
        if (!c.read) {
            EXPECT_FALSE(archive.lastError().empty());
        }
    }
}

TEST(ZipArchive, AddingFailsCleanly) {
    TempDir dir;
    writeFile(dir.file("a.log"), "a");
    writeFile(dir.file("big.log"), std::string(2048, 'b'));
    const std::string path = dir.file("out.zip");
    ZipArchive archive(path);
    EXPECT_FALSE(archive.addFile("a.log", dir.file("a.log"))); // not open
    ASSERT_TRUE(archive.open(ZipArchive::New));
    EXPECT_TRUE(archive.addFile("a.log", dir.file("a.log")));
    EXPECT_FALSE(archive.addFile("a.log", dir.file("a.log")));      // name taken
    EXPECT_FALSE(archive.addFile("", dir.file("a.log")));           // no name
    EXPECT_FALSE(archive.addFile("gone.log", dir.file("gone.log"))); // no file
    EXPECT_FALSE(archive.addFile("dir", dir.file("")));              // a folder
    EXPECT_FALSE(archive.addFile("big.log", dir.file("big.log"), 1024));
    ASSERT_TRUE(archive.close()) << archive.lastError();
    EXPECT_EQ(entriesOf(path), (std::map<std::string, std::string>{{"a.log", "a"}}));

    // Write adds to the archive; New starts it over.
    {
        ZipArchive more(path);
        ASSERT_TRUE(more.open(ZipArchive::Write));
        ASSERT_TRUE(more.addFile("big.log", dir.file("big.log")));
        ASSERT_TRUE(more.close());
    }
    EXPECT_EQ(entriesOf(path).size(), 2u);
    {
        ZipArchive fresh(path);
        ASSERT_TRUE(fresh.open(ZipArchive::New));
        ASSERT_TRUE(fresh.addFile("b.log", dir.file("a.log")));
        ASSERT_TRUE(fresh.close());
    }
    EXPECT_EQ(entriesOf(path), (std::map<std::string, std::string>{{"b.log", "a"}}));

    // A read-only archive takes nothing; an archive dropped before its close leaves the file alone.
    {
        ZipArchive reader(path);
        ASSERT_TRUE(reader.open(ZipArchive::ReadOnly));
        EXPECT_FALSE(reader.addFile("c.log", dir.file("a.log")));
    }
    {
        ZipArchive dropped(path);
        ASSERT_TRUE(dropped.open(ZipArchive::New));
        ASSERT_TRUE(dropped.addFile("c.log", dir.file("a.log")));
    }
    EXPECT_EQ(entriesOf(path), (std::map<std::string, std::string>{{"b.log", "a"}}));

    // An archive closed without entries writes no file.
    const std::string empty = dir.file("empty.zip");
    ZipArchive nothing(empty);
    ASSERT_TRUE(nothing.open(ZipArchive::New));
    EXPECT_TRUE(nothing.close());
    EXPECT_FALSE(exists(empty));
}
