// A library defined through the layer opens at the first call of one of its functions, and the
// calls reach the real functions with their arguments and results intact. libbz2 stands in for
// the outside library: this program links none of its own.
#include <lateload/lateload.h>

#include <gtest/gtest.h>

#include <bzlib.h>

#include <unistd.h>

#include <cstring>
#include <string>

extern "C" int keloLateloadMissing(int value);

KELO_LATE_FUNCTION("libbz2.so.1.0", const char*, BZ2_bzlibVersion, (void), ())
KELO_LATE_FUNCTION("libbz2.so.1.0", int, BZ2_bzBuffToBuffCompress,
                   (char* dest, unsigned int* destLen, char* source, unsigned int sourceLen, int blockSize100k,
                    int verbosity, int workFactor),
                   (dest, destLen, source, sourceLen, blockSize100k, verbosity, workFactor))
KELO_LATE_FUNCTION("libbz2.so.1.0", int, BZ2_bzBuffToBuffDecompress,
                   (char* dest, unsigned int* destLen, char* source, unsigned int sourceLen, int small,
                    int verbosity),
                   (dest, destLen, source, sourceLen, small, verbosity))
KELO_LATE_FUNCTION("libkelo-lateload-missing.so.0", int, keloLateloadMissing, (int value), (value))

namespace lateload_test {

using kelo::lateload::isLoaded;

// The first check must see the library closed, so this test runs first.
TEST(LateloadTest, TheLibraryOpensAtTheFirstCallAndTheCallsRoundTrip) {
    ASSERT_FALSE(isLoaded("libbz2.so.1.0"));
    ASSERT_NE(BZ2_bzlibVersion(), nullptr);
    EXPECT_TRUE(isLoaded("libbz2.so.1.0"));

    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "kelo " + std::to_string(i * 7919 % 1000) + ' ';
    }
    std::string packed(text.size() + text.size() / 100 + 600, '\0');
    unsigned int packedSize = static_cast<unsigned int>(packed.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(&packed[0], &packedSize, &text[0], static_cast<unsigned int>(text.size()), 9,
                                       0, 30),
              BZ_OK);
    EXPECT_LT(packedSize, text.size() / 2);

    std::string unpacked(text.size(), '\0');
    unsigned int unpackedSize = static_cast<unsigned int>(unpacked.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(&unpacked[0], &unpackedSize, &packed[0], packedSize, 0, 0), BZ_OK);
    EXPECT_EQ(unpackedSize, text.size());
    EXPECT_EQ(unpacked, text);

    // A destination too small: the real function's own result comes back.
    unsigned int tooSmall = 10;
    EXPECT_EQ(BZ2_bzBuffToBuffDecompress(&unpacked[0], &tooSmall, &packed[0], packedSize, 0, 0), BZ_OUTBUFF_FULL);
}

TEST(LateloadTest, AMissingLibraryEndsTheProgramSayingWhich) {
    EXPECT_DEATH(keloLateloadMissing(1), "cannot load libkelo-lateload-missing.so.0");
}

TEST(LateloadTest, AMissingFunctionEndsTheProgramSayingWhich) {
    EXPECT_DEATH(kelo::lateload::function("libbz2.so.1.0", "BZ2_keloNoSuchFunction"),
                 "cannot find BZ2_keloNoSuchFunction");
}

} // namespace lateload_test

namespace lateload_test {

// Our own libraries are named by their folder's path: the folder of whatever holds the address.
TEST(LateloadTest, BesideNamesTheFolderOfTheHolder) {
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string program(self, static_cast<std::size_t>(length));
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    const std::string name = program.substr(folder.size());
    static const int here = 0;
    EXPECT_EQ(kelo::lateload::beside(&here, name.c_str()), program);
    // No such file there, or an address no library holds: the name alone, to be looked up as the
    // loader would.
    EXPECT_EQ(kelo::lateload::beside(&here, "libkelo-lateload-missing.so.0"), "libkelo-lateload-missing.so.0");
    EXPECT_EQ(kelo::lateload::beside(nullptr, name.c_str()), name);
}

} // namespace lateload_test
