/*
 * Checks the binary message format from both ends: Pack appends big-endian fields to a block
 * buffer, Unpack takes them off in the same order, and ProtoHelper puts a ten-byte header of total
 * length, uri and app id in front. Small message types drive the round trips, and tables of
 * damaged input pin the exact error texts. The app id in the header comes from the shared
 * ProtoMyInfo record, so the fixture releases that record around each test. The later tests cover
 * the growth limits of the buffer and the list, set and view helpers.
 */
#include <norvicore/proto_my_info.h>
#include <norvicore/sox.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds a string from byte values, zeros included, which a plain literal would cut short when
// turned into a std::string.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// One field of every kind, at the edges of its range.
struct AllFields : sox::Marshallable {
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    std::string text;
    std::string binary;
    // Written without a length, so it must hold exactly the 4 bytes that unmarshal() takes back;
    // another size would shift whatever follows.
    std::string raw4;

    void marshal(sox::Pack& pack) const override
    {
        pack.push_uint8(u8).push_uint16(u16).push_uint32(u32).push_uint64(u64);
        pack.push_str16(text).push_str16(binary).push(raw4.data(), raw4.size());
    }
    void unmarshal(sox::Unpack& unpack) override
    {
        // The fields carry no tags, so the order of reads has to mirror marshal() exactly.
        u8 = unpack.pop_uint8();
        u16 = unpack.pop_uint16();
        u32 = unpack.pop_uint32();
        u64 = unpack.pop_uint64();
        // The two strings are read through the two forms of pop_str16, one filling an argument and
        // one returning the value, so both are covered.
        unpack.pop_str16(text);
        binary = unpack.pop_str16();
        raw4 = unpack.pop_bytes(4);
    }
};

struct OneU32 : sox::Marshallable {
    uint32_t value = 0;
    void marshal(sox::Pack& pack) const override { pack.push_uint32(value); }
    void unmarshal(sox::Unpack& unpack) override { value = unpack.pop_uint32(); }
};

// A message without fields, which leaves the bare header on the wire.
struct Nothing : sox::Marshallable {
    void marshal(sox::Pack&) const override {}
    void unmarshal(sox::Unpack&) override {}
};

class SoxTest : public ::testing::Test {
protected:
    // Brings the app id back to its default of 1, which the byte-exact header checks below count
    // on.
    void SetUp() override { ProtoMyInfo::release(); }
    void TearDown() override { ProtoMyInfo::release(); }
};

TEST_F(SoxTest, EveryFieldKindSurvivesARoundTripThroughTheHeader)
{
    const std::vector<AllFields> cases = [] {
        AllFields zeros;
        // Even the case of zeros needs 4 bytes here, because the reader pops 4 whatever the
        // content.
        zeros.raw4 = std::string(4, '\0');
        AllFields maxima;
        maxima.u8 = 0xff;
        maxima.u16 = 0xffff;
        maxima.u32 = 0xffffffffu;
        maxima.u64 = std::numeric_limits<uint64_t>::max();
        // The longest text whose size still fits the 16-bit length in front of it.
        maxima.text = std::string(65535, 'x');
        maxima.binary = std::string("\0\x01\xff\0", 4);
        maxima.raw4 = "\xff\xfe\xfd\xfc";
        AllFields mixed;
        mixed.u8 = 0x80;
        mixed.u16 = 0x1234;
        mixed.u32 = 0x80000001u;
        mixed.u64 = 0x0102030405060708ull;
        mixed.text = "héllo";
        mixed.raw4 = "abcd";
        return std::vector<AllFields>{zeros, maxima, mixed};
    }();

    // The helper takes the app id from the shared record and not from an argument; 77 has to turn
    // up in each header below.
    ProtoMyInfo::instance()->setAppid(77);
    for (const AllFields& sent : cases) {
        const std::string wire = ProtoHelper::marshal(0x1234567u, sent);
        // Ten bytes of header, the four integers, two strings with a two-byte length each, and the
        // 4 raw bytes. The case of zeros comes to 33.
        const std::size_t expectedSize = 10 + 1 + 2 + 4 + 8 + 2 + sent.text.size() + 2 + sent.binary.size() + 4;
        ASSERT_EQ(wire.size(), expectedSize);

        sox::Unpack unpack(wire.data(), wire.size());
        // Must come before the fields: it moves past the ten header bytes and fills in the length,
        // uri and app id checked next.
        unpack.pop_header();
        EXPECT_EQ(unpack.totalLength(), wire.size());
        EXPECT_EQ(unpack.uri(), 0x1234567u);
        EXPECT_EQ(unpack.appId(), 77);
        AllFields received;
        received.unmarshal(unpack);
        EXPECT_EQ(received.u8, sent.u8);
        EXPECT_EQ(received.u16, sent.u16);
        EXPECT_EQ(received.u32, sent.u32);
        EXPECT_EQ(received.u64, sent.u64);
        EXPECT_EQ(received.text, sent.text);
        EXPECT_EQ(received.binary, sent.binary);
        EXPECT_EQ(received.raw4, sent.raw4);
        // Leftover bytes would mean that writer and reader disagree on the size of some field.
        EXPECT_TRUE(unpack.empty());
    }
}

TEST_F(SoxTest, HeaderAndFieldsAreBigEndian)
{
    OneU32 message;
    message.value = 0x0a0b0c0d;
    // The length counts the header too: 10 + 4 = 14, or 0x0e. The app id is the 1 of a fresh
    // record.
    EXPECT_EQ(ProtoHelper::marshal(0xdd0001, message),
              bytes({0x00, 0x00, 0x00, 0x0e, 0x00, 0xdd, 0x00, 0x01, 0x00, 0x01, 0x0a, 0x0b, 0x0c, 0x0d}));

    EXPECT_EQ(ProtoHelper::marshal(0xfffffffe, Nothing()),
              bytes({0x00, 0x00, 0x00, 0x0a, 0xff, 0xff, 0xff, 0xfe, 0x00, 0x01}));

    sox::Pack pack;
    // A Pack used directly adds no header; the string is preceded by its byte count, 2.
    pack.push_uint16(0x0102).push_uint64(0x1122334455667788ull).push_str16("ab");
    EXPECT_EQ(std::string(pack.data(), pack.size()),
              bytes({0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00, 0x02, 'a', 'b'}));
}

TEST_F(SoxTest, HelperTakesTheHeaderOffWithoutTrustingItsLength)
{
    // Claims a total of 10 bytes, with uri 0xdd0001 and app id 5.
    const std::string header = bytes({0x00, 0x00, 0x00, 0x0a, 0x00, 0xdd, 0x00, 0x01, 0x00, 0x05});

    std::string body = "untouched";
    uint16_t appId = 9;
    // Too few bytes, a negative length and a null pointer are refused with 0, and neither output
    // is touched, as the two checks after these calls show.
    EXPECT_EQ(ProtoHelper::unmarshal(header.data(), 9, body), 0u);
    EXPECT_EQ(ProtoHelper::unmarshal(header.data(), -1, body, appId), 0u);
    EXPECT_EQ(ProtoHelper::unmarshal(nullptr, 10, body), 0u);
    EXPECT_EQ(body, "untouched");
    EXPECT_EQ(appId, 9);

    EXPECT_EQ(ProtoHelper::unmarshal(header.data(), 10, body, appId), 0xdd0001u);
    EXPECT_EQ(body, "");
    EXPECT_EQ(appId, 5);

    // Claims 10 bytes, carries 13: everything after the header is the body.
    const std::string longer = header + "xyz";
    EXPECT_EQ(ProtoHelper::unmarshal(longer.data(), static_cast<int>(longer.size()), body), 0xdd0001u);
    EXPECT_EQ(body, "xyz");
}

TEST_F(SoxTest, Str16TakesAtMost65535Bytes)
{
    sox::Pack pack;
    EXPECT_NO_THROW(pack.push_str16(std::string(65535, 'a')));
    // The 65535 characters plus their two-byte length.
    EXPECT_EQ(pack.size(), 65537u);
    try {
        pack.push_str16(std::string(65536, 'a'));
        FAIL() << "no PackError";
    } catch (const sox::PackError& error) {
        EXPECT_STREQ(error.what(), "push_str16: string too long");
    }
    // The refused string left no trace, not even its length, so the pack still holds just the
    // first one.
    EXPECT_EQ(pack.size(), 65537u);
}

// One damaged message: the bytes, the uri that the reader is told for its error text, the read
// that must fail and the exact text expected.
struct BadInput {
    const char* name;
    std::string data;
    uint32_t uri;
    std::function<void(sox::Unpack&)> read;
    const char* error;
};

TEST_F(SoxTest, ShortOrLyingInputThrowsInsteadOfReadingPastTheEnd)
{
    const std::vector<BadInput> cases = {
        {"empty u8", "", 0, [](sox::Unpack& u) { u.pop_uint8(); }, "pop_uint8: not enough data. uri:0"},
        {"one byte u16", "\x01", 3, [](sox::Unpack& u) { u.pop_uint16(); }, "pop_uint16: not enough data. uri:3"},
        {"three bytes u32", "abc", 0, [](sox::Unpack& u) { u.pop_uint32(); }, "pop_uint32: not enough data. uri:0"},
        {"seven bytes u64", "abcdefg", 0, [](sox::Unpack& u) { u.pop_uint64(); },
         "pop_uint64: not enough data. uri:0"},
        {"str16 longer than the rest", bytes({0x00, 0x05, 'a', 'b', 'c', 'd'}), 7,
         [](sox::Unpack& u) { u.pop_str16(); }, "pop_str16: not enough data. uri:7, len:5"},
        {"str16 length 65535 on 3 bytes", bytes({0xff, 0xff, 'a'}), 0, [](sox::Unpack& u) { u.pop_str16(); },
         "pop_str16: not enough data. uri:0, len:65535"},
        {"str16 with half a length", "\x00", 0, [](sox::Unpack& u) { u.pop_str16(); },
         "pop_uint16: not enough data. uri:0"},
        {"raw bytes past the end", "ab", 0, [](sox::Unpack& u) { u.pop_bytes(3); },
         "pop_bytes: not enough data. uri:0"},
        {"skip past the end", "ab", 0, [](sox::Unpack& u) { u.skip(3); }, "skip: not enough data. uri:0"},
        {"second field missing", bytes({0, 0, 0, 1, 0, 0}), 0,
         [](sox::Unpack& u) {
             // The first read uses 4 of the 6 bytes and succeeds; the second finds 2 left and must
             // fail.
             u.pop_uint32();
             u.pop_uint32();
         },
         "pop_uint32: not enough data. uri:0"},
        {"nine-byte header", std::string(9, '\0'), 0, [](sox::Unpack& u) { u.pop_header(); },
         "pop_header: not enough data. uri:0"},
        {"header claims more than given", bytes({0, 0, 0, 20, 0, 0, 0, 9, 0, 1, 1, 2}), 0,
         [](sox::Unpack& u) { u.pop_header(); }, "pop_header: bad total length. uri:9, len:20, have:12"},
        {"header claims less than a header", bytes({0, 0, 0, 4, 0, 0, 0, 9, 0, 1, 1, 2}), 0,
         [](sox::Unpack& u) { u.pop_header(); }, "pop_header: bad total length. uri:9, len:4, have:12"},
        {"field beyond the claimed length", bytes({0, 0, 0, 12, 0, 0, 0, 9, 0, 1, 1, 2, 3, 4}), 0,
         [](sox::Unpack& u) {
             // The header claims 12 of the 14 bytes given, so 2 remain for fields. The read must
             // fail although 4 bytes are physically there, because the claimed length is the
             // limit.
             u.pop_header();
             u.pop_uint32();
         },
         "pop_uint32: not enough data. uri:9"},
        {"triplet of 11 bytes", std::string(11, '\0'), 0,
         [](sox::Unpack& u) {
             // Uid and app id take 10 bytes, so the error comes from the two-byte device type with
             // one byte left.
             TripletUid triplet;
             triplet.unmarshal(u);
         },
         "pop_uint16: not enough data. uri:0"},
    };

    for (const BadInput& input : cases) {
        SCOPED_TRACE(input.name);
        // An exact-size copy, so that a read past the end would touch memory that is not ours.
        const std::vector<char> exact(input.data.begin(), input.data.end());
        sox::Unpack unpack(exact.data(), exact.size(), input.uri);
        try {
            input.read(unpack);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no UnpackError";
        } catch (const sox::UnpackError& error) {
            EXPECT_STREQ(error.what(), input.error);
        }
        // A remaining count that had dropped below zero would wrap to a huge unsigned number and
        // break this bound.
        EXPECT_LE(unpack.size(), exact.size());
    }
}

TEST_F(SoxTest, ReaderOverNullDataHasNothingToRead)
{
    // The null pointer overrides the claimed 100 bytes: the reader counts as empty and throws on
    // the first read instead of touching memory.
    sox::Unpack unpack(nullptr, 100);
    EXPECT_EQ(unpack.size(), 0u);
    EXPECT_THROW(unpack.pop_uint8(), UnpackError);
}

// A buffer of 16-byte blocks, at most 2 of them, shows growth and its limit in few bytes.
using TinyBuf = sox::BlockBuf<sox::Allocator_malloc_free<16>, 2>;

TEST_F(SoxTest, BufferGrowsByWholeBlocksUpToItsLimit)
{
    TinyBuf buffer;
    // Ten bytes fit in one block of 16; the next ten make 20 and need the second block.
    buffer.append("0123456789", 10);
    EXPECT_EQ(buffer.capacity(), 16u);
    buffer.append("abcdefghij", 10);
    EXPECT_EQ(buffer.capacity(), 32u);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "0123456789abcdefghij");

    try {
        // 20 + 13 = 33 is one byte over the limit of 2 * 16 = 32.
        buffer.append("0123456789abcdef", 13);
        FAIL() << "no PackError";
    } catch (const sox::PackError& error) {
        EXPECT_STREQ(error.what(), "append buffer overflow");
    }
    // A failed append leaves the earlier content as it was.
    EXPECT_EQ(buffer.size(), 20u);

    TinyBuf reserved;
    // Capacity is rounded up to whole blocks, so 17 bytes take two, while 33 would need a third.
    reserved.reserve(17);
    EXPECT_EQ(reserved.capacity(), 32u);
    EXPECT_THROW(reserved.reserve(33), sox::PackError);

    TinyBuf full;
    full.append(std::string(30, 'x').data(), 30);
    try {
        // Replacing from 28 with 6 bytes would end at 34, past the limit of 32, though the
        // position itself lies inside the content.
        full.replace(28, "abcdef", 6);
        FAIL() << "no PackError";
    } catch (const sox::PackError& error) {
        EXPECT_STREQ(error.what(), "replace buffer overflow");
    }
}

TEST_F(SoxTest, ReplaceOverwritesInsideAndCutsAtTheEnd)
{
    struct Case {
        std::size_t pos;
        std::string with;
        std::string expected;
    };
    // Position 5 with three bytes would end at 8, past the 6 held, so the content is cut to 5 and
    // the three are appended. Position 9 lies beyond the content and leaves no gap.
    const std::vector<Case> cases = {
        {0, "AB", "ABcdef"},   // inside: size stays
        {4, "EF", "abcdEF"},   // reaches the end: cut and append
        {5, "XYZ", "abcdeXYZ"}, // passes the end
        {9, "Q", "abcdefQ"},   // beyond the end: appended at the end
    };
    for (const Case& c : cases) {
        sox::Buffer buffer;
        buffer.append("abcdef", 6);
        buffer.replace(c.pos, c.with.data(), c.with.size());
        EXPECT_EQ(std::string(buffer.data(), buffer.size()), c.expected) << "pos " << c.pos;
    }

    sox::Buffer buffer;
    buffer.append("abc", 3);
    // A size beyond the memory held is not taken literally; afterwards the size equals the
    // capacity.
    buffer.resize(100000);
    EXPECT_EQ(buffer.size(), buffer.capacity());
}

// The shared fields of the video and audio protocols: integer lists, in-place str16 views,
// optional trailing numbers and the message header.
TEST_F(SoxTest, SharedFieldsWriteAndReadTheProtocolBytes)
{
    sox::Pack pack;
    // Sets and lists go out as a 16-bit count and then the numbers. A set is written in ascending
    // order, while the list below keeps its order and its repeated 9.
    sox::pushSet32(pack, {7, 0x01020304});
    sox::pushSet64(pack, {0x1122334455667788ull});
    sox::pushList32(pack, {9, 9, 1});
    pack.push_str16("view").push_uint32(0xabcdef01);
    const std::string wire(pack.data(), pack.size());
    EXPECT_EQ(wire, bytes({0, 2, 0, 0, 0, 7, 1, 2, 3, 4,                 //
                           0, 1, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  //
                           0, 3, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 1,     //
                           0, 4, 'v', 'i', 'e', 'w', 0xab, 0xcd, 0xef, 0x01}));

    sox::Unpack unpack(wire.data(), wire.size());
    // The 99 here and the 5 in the list below are leftovers that must be gone after the reads, so
    // the pop helpers replace content instead of adding to it.
    std::set<uint32_t> set32{99};
    std::set<uint64_t> set64;
    std::vector<uint32_t> list{5};
    sox::popSet32(unpack, set32);
    sox::popSet64(unpack, set64);
    sox::popList32(unpack, list);
    const char* view = nullptr;
    uint32_t viewLength = 0;
    // Hands out a pointer into the wire buffer, so the view is good only as long as wire lives and
    // stays unchanged.
    sox::popStr16View(unpack, view, viewLength);
    EXPECT_EQ(set32, (std::set<uint32_t>{7, 0x01020304}));
    EXPECT_EQ(set64, (std::set<uint64_t>{0x1122334455667788ull}));
    EXPECT_EQ(list, (std::vector<uint32_t>{9, 9, 1}));
    EXPECT_EQ(std::string(view, viewLength), "view");
    // The first set takes 10 bytes, the second 10 and the list 14; two more for the string length
    // give 36.
    EXPECT_EQ(view, wire.data() + 36);  // in place, not a copy
    EXPECT_EQ(sox::popOptional32(unpack), 0xabcdef01u);
    EXPECT_EQ(sox::popOptional32(unpack), 0u);  // left out by an older peer

    // The header the protocols stamp is the one ProtoHelper writes.
    OneU32 message;
    message.value = 0x0a0b0c0d;
    // Passing app id 1 matches the default of the record that SetUp() released, which is what the
    // helper stamps.
    EXPECT_EQ(sox::packMessage(0xdd0001, message, 1), ProtoHelper::marshal(0xdd0001, message));
    // The app id sits in the last two bytes of the ten-byte header, after the length and uri of
    // four each.
    EXPECT_EQ(sox::packMessage(0xdd0001, message, 0x0203).substr(8, 2), bytes({0x02, 0x03}));
    char header[10];
    // Consecutive byte values make a swapped field or a wrong byte order visible at once.
    sox::storeHeader(header, 0x01020304, 0x05060708, 0x090a);
    EXPECT_EQ(std::string(header, 10), bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(SoxTest, SharedFieldsRefuseLyingCountsAndOversizedLists)
{
    const std::vector<BadInput> cases = {
        {"list count past the end", bytes({0xff, 0xff, 0, 0, 0, 1}), 4,
         [](sox::Unpack& u) {
             std::vector<uint32_t> out;
             // A list checks its whole count first: 65535 numbers need 262140 bytes and 4 are
             // left, so the error names the count.
             sox::popList32(u, out);
         },
         "pop_list: not enough data. uri:4, count:65535"},
        {"set count past the end", bytes({0, 2, 0, 0, 0, 1}), 0,
         [](sox::Unpack& u) {
             std::set<uint32_t> out;
             // A set reads number by number, so the first one succeeds and the error is that of
             // the second pop_uint32.
             sox::popSet32(u, out);
         },
         "pop_uint32: not enough data. uri:0"},
        {"set64 cut inside a number", bytes({0, 1, 0, 0, 0, 1}), 0,
         [](sox::Unpack& u) {
             std::set<uint64_t> out;
             sox::popSet64(u, out);
         },
         "pop_uint64: not enough data. uri:0"},
        {"str16 view past the end", bytes({0, 5, 'a'}), 9,
         [](sox::Unpack& u) {
             const char* data = nullptr;
             uint32_t len = 0;
             // The length says 5 and one byte follows, so the view is refused with the same text
             // as a copying read.
             sox::popStr16View(u, data, len);
         },
         "pop_str16: not enough data. uri:9, len:5"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        sox::Unpack unpack(c.data.data(), c.data.size(), c.uri);
        try {
            c.read(unpack);
            ADD_FAILURE() << "read";
        } catch (const sox::UnpackError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }

    sox::Pack pack;
    // 0x10000 is 65536, one more than the 16-bit count can express; cut to 16 bits it would become
    // 0.
    std::vector<uint32_t> tooMany(0x10000, 1);
    EXPECT_THROW(sox::pushList32(pack, tooMany), sox::PackError);
    std::set<uint32_t> manySet;
    for (uint32_t i = 0; i < 0x10000; ++i) {
        // The values have to differ, since a set drops duplicates and would stay below the limit.
        manySet.insert(i);
    }
    EXPECT_THROW(sox::pushSet32(pack, manySet), sox::PackError);
    // The size is checked before the count goes out, so a refused list or set leaves no partial
    // field behind.
    EXPECT_EQ(pack.size(), 0u);  // nothing written
}

} // namespace
