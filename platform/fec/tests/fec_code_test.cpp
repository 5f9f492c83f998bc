/*
 * Checks the erasure code from both ends: parity bytes are compared with an independent zfec
 * encoder, and decoding has to return the original input after shares are dropped. The
 * multiply-add kernels are also run one by one against the multiplication table, and bad arguments
 * have to throw. Random input comes from generators with fixed seeds, so a failure repeats on the
 * next run. The zfec comparison skips itself where no suitable Python is found; the other tests
 * need nothing outside the process.
 */
#include "fec/fec_code.h"

#include "matrix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Not a multiple of a vector width: 1300 is 81 * 16 + 4 and 40 * 32 + 20, so shares of this size
// use both the main loop and the scalar tail of each vector kernel.
constexpr size_t kShareSize = 1300;

Bytes randomBytes(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// All shares of one encode, by index.
std::vector<Bytes> encodeAll(const fec::fec_code& code, const Bytes& input) {
    // The shares are copied because the pointers handed to the callback are valid only during the
    // call. at() throws if an index of N or more is ever delivered.
    std::vector<Bytes> shares(code.get_N());
    code.encode(input.data(), input.size(), [&](size_t i, size_t n, const uint8_t* p, size_t size) {
        EXPECT_EQ(n, code.get_N());
        shares.at(i).assign(p, p + size);
    });
    return shares;
}

// zfec, run by Debian's Python, as the independent reference for the parity bytes.
class ZfecOracle {
public:
    // Takes the first interpreter that can import zfec. If neither can, m_python stays empty and
    // available() returns false.
    ZfecOracle() {
        for (const char* candidate : {"/usr/bin/python3", "python3"}) {
            std::string probe = std::string(candidate) + " -c 'import zfec' >/dev/null 2>&1";
            if (std::system(probe.c_str()) == 0) {
                m_python = candidate;
                break;
            }
        }
    }
    bool available() const { return !m_python.empty(); }

    // Parity shares K..N-1 of each group of K shares in `data`, back to back.
    Bytes parity(const Bytes& data, size_t K, size_t N, size_t shareSize) {
        const std::string in = tempPath("in"), out = tempPath("out");
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the Python process opens it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                  static_cast<std::streamsize>(data.size()));
        // Arguments 1 to 5 are the input path, the output path, K, N and the share size. Output is
        // ordered by group, then by parity index, and the comparing test has to collect its own
        // bytes in the same order.
        const std::string script =
            "import sys, zfec\n"
            "k, n, size = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "enc = zfec.Encoder(k, n)\n"
            "with open(sys.argv[2], 'wb') as out:\n"
            "    for g in range(len(data) // (k * size)):\n"
            "        base = g * k * size\n"
            "        blocks = [data[base + i * size: base + (i + 1) * size] for i in range(k)]\n"
            "        for block in enc.encode(blocks, tuple(range(k, n))):\n"
            "            out.write(bytes(block))\n";
        const std::string scriptPath = tempPath("py");
        std::ofstream(scriptPath) << script;
        const std::string command = m_python + " " + scriptPath + " " + in + " " + out + " " +
                                    std::to_string(K) + " " + std::to_string(N) + " " +
                                    std::to_string(shareSize);
        const int rc = std::system(command.c_str());
        std::ifstream file(out, std::ios::binary);
        Bytes result((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The files are removed before the exit code is checked, so they go away after a failed
        // run too. In that case the result is whatever could be read, possibly nothing.
        std::remove(in.c_str());
        std::remove(out.c_str());
        std::remove(scriptPath.c_str());
        EXPECT_EQ(rc, 0) << command;
        return result;
    }

private:
    // The process id keeps test processes that run at the same time from sharing files. Within one
    // process the names repeat, so calls to parity() must not overlap.
    static std::string tempPath(const char* what) {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/fec_oracle_" + std::to_string(::getpid()) +
               "_" + what;
    }
    std::string m_python;
};

TEST(FecCode, ParityEqualsZfecForRandomGroups) {
    ZfecOracle oracle;
    if (!oracle.available())
        GTEST_SKIP() << "no Python with the zfec module (Debian package python3-zfec)";

    struct Shape { size_t K, N, shareSize, groups; };
    // The video transport's shape first, then shapes with several parity rows.
    for (const Shape& shape : {Shape{10, 11, kShareSize, 40}, Shape{4, 8, 97, 10},
                               Shape{1, 3, 16, 5}, Shape{20, 30, 33, 4}}) {
        SCOPED_TRACE("K=" + std::to_string(shape.K) + " N=" + std::to_string(shape.N));
        // The seed depends on the shape, for example 10011 for K = 10 and N = 11, so each shape
        // gets its own repeatable data.
        std::mt19937 rng(static_cast<unsigned>(shape.K * 1000 + shape.N));
        const Bytes data = randomBytes(rng, shape.K * shape.shareSize * shape.groups);
        const Bytes expected = oracle.parity(data, shape.K, shape.N, shape.shareSize);

        fec::fec_code code(shape.K, shape.N);
        Bytes ours;
        const size_t groupSize = shape.K * shape.shareSize;
        for (size_t g = 0; g < shape.groups; ++g) {
            Bytes group(data.begin() + g * groupSize, data.begin() + (g + 1) * groupSize);
            auto shares = encodeAll(code, group);
            // The code is systematic, so the first K shares must be the input unchanged. Only the
            // parity shares are then collected for the comparison with zfec.
            for (size_t i = 0; i < shape.K; ++i)
                ASSERT_EQ(shares[i], Bytes(group.begin() + i * shape.shareSize,
                                           group.begin() + (i + 1) * shape.shareSize));
            for (size_t i = shape.K; i < shape.N; ++i)
                ours.insert(ours.end(), shares[i].begin(), shares[i].end());
        }
        // For the first shape both sides hold 40 groups * 1 parity share * 1300 bytes = 52000
        // bytes.
        ASSERT_EQ(ours.size(), expected.size());
        EXPECT_TRUE(ours == expected) << "parity bytes differ from zfec";
    }
}

TEST(FecCode, RebuildsAnyMissingDataShareFromParity) {
    fec::fec_code code(10, 11);
    std::mt19937 rng(7);
    const Bytes group = randomBytes(rng, 10 * kShareSize);
    const auto shares = encodeAll(code, group);

    // With one of the 11 shares left out exactly K = 10 remain, so parity share 10 must stand in
    // for the lost one. This goes through the decoder's branch for a single loss, which inverts no
    // matrix.
    for (size_t lost = 0; lost < 10; ++lost) {
        std::map<size_t, const uint8_t*> given;
        for (size_t i = 0; i < 11; ++i)
            if (i != lost)
                given[i] = shares[i].data();
        std::vector<Bytes> out(10);
        code.decode(given, kShareSize, [&](size_t i, size_t k, const uint8_t* p, size_t size) {
            EXPECT_EQ(k, 10u);
            EXPECT_EQ(size, kShareSize);
            out.at(i).assign(p, p + size);
        });
        for (size_t i = 0; i < 10; ++i)
            EXPECT_EQ(out[i], shares[i]) << "lost " << lost << ", share " << i;
    }
}

TEST(FecCode, RebuildsSeveralErasuresWithSeveralParityShares) {
    fec::fec_code code(4, 8);
    std::mt19937 rng(11);
    const Bytes input = randomBytes(rng, 4 * 50);
    const auto shares = encodeAll(code, input);
    // Only parity shares, and a mix of data and parity.
    for (const std::vector<size_t>& kept : {std::vector<size_t>{4, 5, 6, 7},
                                            std::vector<size_t>{0, 7, 2, 5}}) {
        std::map<size_t, const uint8_t*> given;
        for (size_t i : kept)
            given[i] = shares[i].data();
        Bytes out(input.size());
        // Shares are placed by index, so data share 2 lands at bytes 100..149 of the output.
        code.decode(given, 50, [&](size_t i, size_t, const uint8_t* p, size_t size) {
            std::copy(p, p + size, out.begin() + static_cast<long>(i * size));
        });
        EXPECT_EQ(out, input);
    }
}

// Every multiply-add kernel this processor has agrees with the field's multiplication table,
// for every coefficient and at lengths around the vector widths.
TEST(FecCode, EveryKernelMultipliesLikeTheTable) {
    using fec::detail::Kernel;
    std::mt19937 rng(3);
    const Bytes src = randomBytes(rng, 1300);
    const Bytes start = randomBytes(rng, 1300);
    int ran = 0;
    for (Kernel kernel : {Kernel::Scalar, Kernel::Ssse3, Kernel::Avx2}) {
        Bytes probe = start;
        // A length of 0 changes no bytes and only asks whether this processor has the kernel.
        if (!fec::detail::gf_mul_add_with(kernel, probe.data(), src.data(), 1, 0))
            continue; // not on this processor
        ++ran;
        for (unsigned c = 0; c < 256; ++c) {
            // 15 bytes are all tail for both vector kernels, 16 fill one SSSE3 block exactly, and
            // 31 are one block plus 15 for SSSE3 but all tail for AVX2. 33 leaves one byte after a
            // full AVX2 block.
            for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(31),
                             size_t(33), size_t(64), size_t(1300)}) {
                Bytes dst = start;
                fec::detail::gf_mul_add_with(kernel, dst.data(), src.data(), static_cast<uint8_t>(c), n);
                Bytes expected = start;
                for (size_t i = 0; i < n; ++i)
                    expected[i] ^= fec::gf_mul(static_cast<uint8_t>(c), src[i]);
                // The whole 1300-byte buffer is compared, not just the first n bytes, so a write
                // past n fails as well.
                ASSERT_EQ(dst, expected) << "kernel " << int(kernel) << " c " << c << " n " << n;
            }
        }
    }
    EXPECT_GE(ran, 1);
    // gf_mul itself: a^8 = a^4 + a^3 + a^2 + 1 under 0x11d, and inverses multiply to 1.
    EXPECT_EQ(fec::gf_mul(0x80, 0x02), 0x1d);
    // Starts at 1 because zero has no inverse.
    for (unsigned x = 1; x < 256; ++x)
        EXPECT_EQ(fec::gf_mul(static_cast<uint8_t>(x), fec::detail::gf_inv(static_cast<uint8_t>(x))), 1);
}

TEST(FecCode, RefusesBadArguments) {
    // One case for each part of the constraint: K below 1, K above N, and N above 256.
    EXPECT_THROW(fec::fec_code(0, 11), std::invalid_argument);
    EXPECT_THROW(fec::fec_code(12, 11), std::invalid_argument);
    EXPECT_THROW(fec::fec_code(10, 257), std::invalid_argument);

    fec::fec_code code(10, 11);
    // 1299 is 10 * 129 + 9, so it does not divide into ten equal shares.
    const Bytes input(1299, 0);
    auto ignore = [](size_t, size_t, const uint8_t*, size_t) {};
    EXPECT_THROW(code.encode(input.data(), input.size(), ignore), std::invalid_argument);

    const Bytes share(kShareSize, 0);
    std::map<size_t, const uint8_t*> nine;
    for (size_t i = 0; i < 9; ++i)
        nine[i] = share.data();
    EXPECT_THROW(code.decode(nine, kShareSize, ignore), std::invalid_argument);
    // The tenth entry satisfies the count check, so this call gets as far as the index check,
    // where 11 is just past the last valid index 10.
    nine[11] = share.data();
    EXPECT_THROW(code.decode(nine, kShareSize, ignore), std::invalid_argument);
}

} // namespace
