// Systematic Reed-Solomon erasure code over GF(2^8) (primitive polynomial 0x11d).
//
// The code matrix is the one of the zfec family: a Vandermonde matrix on the points 0, 1, a, a^2,
// ... (a the field's generator) made systematic by multiplying with the inverse of its top K x K
// block. Shares 0..K-1 are the input itself; shares K..N-1 are parity. Any K of the N shares give
// back the input. Peers of the video transport decode each other's parity, so the bytes of every
// parity share are fixed by that matrix and must never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace fec {

class fec_code {
public:
    // (share index, share count, share bytes, share size); the bytes are valid during the call only.
    using output_fn = std::function<void(size_t, size_t, const uint8_t[], size_t)>;

    // Throws std::invalid_argument "fec_code: violated 1 <= K <= N <= 256".
    fec_code(size_t K, size_t N);

    size_t get_K() const { return m_K; }
    size_t get_N() const { return m_N; }

    // input holds the K data shares back to back; size must be a multiple of K
    // (std::invalid_argument "encode: input must be multiple of K bytes"). The output receives
    // every share 0..N-1 with (index, N, bytes, size / K).
    void encode(const uint8_t input[], size_t size, const output_fn& output) const;

    // shares maps share index to share_size bytes. Needs at least K shares
    // ("Could not decode, less than K surviving shares") with indices below N ("Invalid share id
    // detected during decode"), both std::invalid_argument. The output receives (index, K, bytes,
    // share_size) for every data share, given or rebuilt, in ascending index order.
    void decode(const std::map<size_t, const uint8_t*>& shares, size_t share_size,
                const output_fn& output) const;

    // Row `row` (K..N-1) of the code matrix: the K coefficients of parity share `row`.
    const uint8_t* parity_row(size_t row) const { return &m_matrix[row * m_K]; }

private:
    size_t m_K;
    size_t m_N;
    std::vector<uint8_t> m_matrix; // N x K, rows 0..K-1 the identity
    std::vector<uint8_t> m_parityTables; // the parity rows expanded for the fast coder, when present
};

// dst[i] ^= c * src[i] over GF(2^8) for i < n. Exposed for the coders and their benchmark.
void gf_mul_add(uint8_t* dst, const uint8_t* src, uint8_t c, size_t n);

// c * x over GF(2^8).
uint8_t gf_mul(uint8_t c, uint8_t x);

} // namespace fec
