// Arithmetic of GF(2^8) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11d).
#include "fec/fec_code.h"

#include "matrix.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FEC_HAVE_X86 1
#endif

namespace fec {
namespace {

// Multiplication goes through logarithms: each nonzero byte is a power of the generator 2, so a
// product is found by adding two logs and reading exp. For 4 * 8 the logs are 2 and 3, and exp[5]
// is 32. Zero is no power of 2, so log[0] is just a filler and zero operands need their own case.
struct Tables {
    // Twice the period, so that the sum of two logs, at most 254 + 254 = 508, can be used as an
    // index without reducing it modulo 255.
    std::array<uint8_t, 512> exp{};
    std::array<uint8_t, 256> log{};
    // mul[c][x] = c * x; 64 KiB, built once.
    std::array<std::array<uint8_t, 256>, 256> mul{};

    Tables() {
        unsigned value = 1;
        // Stops at 255 because the powers repeat from there: one more step would meet value 1
        // again and overwrite log[1] = 0 with 255.
        for (unsigned i = 0; i < 255; ++i) {
            exp[i] = static_cast<uint8_t>(value);
            log[value] = static_cast<uint8_t>(i);
            value <<= 1;
            // A set bit 8 means the doubled value has left the field; the xor clears that bit and
            // folds it into the low byte. 0x80 doubles to 0x100 and becomes 0x1d.
            if (value & 0x100)
                value ^= 0x11d;
        }
        for (unsigned i = 255; i < exp.size(); ++i)
            exp[i] = exp[i - 255];
        for (unsigned c = 0; c < 256; ++c)
            for (unsigned x = 0; x < 256; ++x)
                mul[c][x] = (c == 0 || x == 0) ? 0 : exp[log[c] + log[x]];
    }
};

const Tables& tables() {
    // Built on first use, with the initialization guarded by the language against concurrent first
    // calls.
    static const Tables t;
    return t;
}

// row holds the 256 products of one coefficient. The vector kernels also pass their leftover bytes
// here.
void mul_add_scalar(uint8_t* dst, const uint8_t* src, const uint8_t* row, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] ^= row[src[i]];
}

#ifdef FEC_HAVE_X86
// c * x = c * (x & 15) ^ c * (x & 240): two 16-entry tables looked up 16 bytes at a time.
__attribute__((target("ssse3"))) void mul_add_ssse3(uint8_t* dst, const uint8_t* src,
                                                   const uint8_t* row, size_t n) {
    alignas(16) uint8_t lo[16];
    alignas(16) uint8_t hi[16];
    // For x = 0xb7 the product is lo[7] ^ hi[11], which is row[0x07] ^ row[0xb0].
    for (int i = 0; i < 16; ++i) {
        lo[i] = row[i];
        hi[i] = row[i << 4];
    }
    const __m128i tlo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i thi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
    const __m128i mask = _mm_set1_epi8(0x0f);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i l = _mm_shuffle_epi8(tlo, _mm_and_si128(x, mask));
        // The shift works on 64-bit lanes, so bits of the neighbouring byte slide in; the mask
        // removes them and keeps every shuffle index within 0..15.
        const __m128i h = _mm_shuffle_epi8(thi, _mm_and_si128(_mm_srli_epi64(x, 4), mask));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        d = _mm_xor_si128(d, _mm_xor_si128(l, h));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), d);
    }
    mul_add_scalar(dst + i, src + i, row, n - i);
}

// The same 32 bytes at a time. Being VEX-encoded it also runs at full speed next to other AVX
// code in the process, where legacy SSE instructions would pay for state transitions.
__attribute__((target("avx2"))) void mul_add_avx2(uint8_t* dst, const uint8_t* src,
                                                 const uint8_t* row, size_t n) {
    alignas(16) uint8_t lo[16];
    alignas(16) uint8_t hi[16];
    for (int i = 0; i < 16; ++i) {
        lo[i] = row[i];
        hi[i] = row[i << 4];
    }
    // The 256-bit shuffle looks up within each 128-bit half separately, so both halves need their
    // own copy of the table.
    const __m256i tlo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo)));
    const __m256i thi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi)));
    const __m256i mask = _mm256_set1_epi8(0x0f);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i l = _mm256_shuffle_epi8(tlo, _mm256_and_si256(x, mask));
        const __m256i h = _mm256_shuffle_epi8(thi, _mm256_and_si256(_mm256_srli_epi64(x, 4), mask));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        d = _mm256_xor_si256(d, _mm256_xor_si256(l, h));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), d);
    }
    // Has to come before the scalar tail, which is compiled for the base instruction set.
    _mm256_zeroupper();
    mul_add_scalar(dst + i, src + i, row, n - i);
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

} // namespace

uint8_t gf_mul(uint8_t c, uint8_t x) {
    return tables().mul[c][x];
}

void gf_mul_add(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
    if (c == 0 || n == 0)
        return;
    if (c == 1) {
        for (size_t i = 0; i < n; ++i)
            dst[i] ^= src[i];
        return;
    }
    const uint8_t* row = tables().mul[c].data();
#ifdef FEC_HAVE_X86
    if (have_avx2()) {
        mul_add_avx2(dst, src, row, n);
        return;
    }
    if (have_ssse3()) {
        mul_add_ssse3(dst, src, row, n);
        return;
    }
#endif
    mul_add_scalar(dst, src, row, n);
}

namespace detail {

uint8_t gf_exp(unsigned power) {
    return tables().exp[power % 255];
}

// Unlike gf_mul_add this takes no shortcut for c of 0 or 1 or for n of 0, so the chosen kernel
// really runs with those values.
bool gf_mul_add_with(Kernel kernel, uint8_t* dst, const uint8_t* src, uint8_t c, size_t n) {
    const uint8_t* row = tables().mul[c].data();
    switch (kernel) {
    case Kernel::Scalar:
        mul_add_scalar(dst, src, row, n);
        return true;
#ifdef FEC_HAVE_X86
    case Kernel::Ssse3:
        if (!have_ssse3())
            return false;
        mul_add_ssse3(dst, src, row, n);
        return true;
    case Kernel::Avx2:
        if (!have_avx2())
            return false;
        mul_add_avx2(dst, src, row, n);
        return true;
#endif
    default:
        return false;
    }
}

// x must not be 0, which has no inverse. For x = 2 the result is exp[254] = 0x8e; for x = 1 it is
// exp[255], which wraps to 1.
uint8_t gf_inv(uint8_t x) {
    const Tables& t = tables();
    return t.exp[255 - t.log[x]];
}

} // namespace detail
} // namespace fec
