#include "fec/fec_code.h"

#include "matrix.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

#ifdef KELO_FEC_HAVE_ISAL
#include <isa-l/erasure_code.h>
#endif

namespace fec {
namespace detail {

bool invert_matrix(std::vector<uint8_t>& m, size_t n) {
    std::vector<uint8_t> a = m;
    std::vector<uint8_t> inv(n * n, 0);
    for (size_t i = 0; i < n; ++i)
        inv[i * n + i] = 1;
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        while (pivot < n && a[pivot * n + col] == 0)
            ++pivot;
        if (pivot == n)
            return false;
        if (pivot != col) {
            for (size_t k = 0; k < n; ++k) {
                std::swap(a[pivot * n + k], a[col * n + k]);
                std::swap(inv[pivot * n + k], inv[col * n + k]);
            }
        }
        const uint8_t scale = gf_inv(a[col * n + col]);
        for (size_t k = 0; k < n; ++k) {
            a[col * n + k] = gf_mul(scale, a[col * n + k]);
            inv[col * n + k] = gf_mul(scale, inv[col * n + k]);
        }
        for (size_t row = 0; row < n; ++row) {
            const uint8_t factor = a[row * n + col];
            if (row == col || factor == 0)
                continue;
            gf_mul_add(&a[row * n], &a[col * n], factor, n);
            gf_mul_add(&inv[row * n], &inv[col * n], factor, n);
        }
    }
    m = std::move(inv);
    return true;
}

} // namespace detail

namespace {

#ifdef KELO_FEC_HAVE_ISAL
// ISA-L's wide kernels may return with the upper halves of the vector registers in use; the SSE
// code that follows (ours, compiled for the base instruction set) would then pay a transition
// penalty on every vector instruction. Clearing them is allowed only where AVX exists.
void clearWideRegisters() {
#if defined(__x86_64__)
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx)
        __asm__ volatile("vzeroupper" ::: "memory");
#endif
}
#endif

} // namespace

namespace {

// Rows of the Vandermonde matrix on the points 0, 1, a, a^2, ...: row 0 is (1, 0, ..., 0),
// row r > 0 holds a^((r - 1) * c) in column c.
uint8_t vandermonde(size_t row, size_t col) {
    if (row == 0)
        return col == 0 ? 1 : 0;
    return detail::gf_exp(static_cast<unsigned>(((row - 1) * col) % 255));
}

} // namespace

fec_code::fec_code(size_t K, size_t N) : m_K(K), m_N(N) {
    if (K < 1 || K > N || N > 256)
        throw std::invalid_argument("fec_code: violated 1 <= K <= N <= 256");
    std::vector<uint8_t> top(K * K);
    for (size_t r = 0; r < K; ++r)
        for (size_t c = 0; c < K; ++c)
            top[r * K + c] = vandermonde(r, c);
    // Distinct points: the top block of a Vandermonde matrix is always invertible.
    detail::invert_matrix(top, K);

    m_matrix.assign(N * K, 0);
    for (size_t i = 0; i < K; ++i)
        m_matrix[i * K + i] = 1;
    for (size_t r = K; r < N; ++r)
        for (size_t c = 0; c < K; ++c) {
            uint8_t acc = 0;
            for (size_t i = 0; i < K; ++i)
                acc ^= gf_mul(vandermonde(r, i), top[i * K + c]);
            m_matrix[r * K + c] = acc;
        }
#ifdef KELO_FEC_HAVE_ISAL
    if (N > K) {
        m_parityTables.resize(32 * K * (N - K));
        ec_init_tables(static_cast<int>(K), static_cast<int>(N - K), &m_matrix[K * K], m_parityTables.data());
    }
#endif
}

void fec_code::encode(const uint8_t input[], size_t size, const output_fn& output) const {
    if (size % m_K != 0)
        throw std::invalid_argument("encode: input must be multiple of K bytes");
    const size_t share_size = size / m_K;
    for (size_t i = 0; i < m_K; ++i)
        output(i, m_N, input + i * share_size, share_size);
    if (m_N == m_K)
        return;

    // Every parity share is computed before the first is handed out, into a buffer the thread
    // keeps between calls (taken out while in use, so an output that encodes again gets its own).
    thread_local std::vector<uint8_t> kept;
    std::vector<uint8_t> parity = std::move(kept);
    const size_t rows = m_N - m_K;
    parity.resize(rows * share_size);
#ifdef KELO_FEC_HAVE_ISAL
    if (share_size <= static_cast<size_t>(INT_MAX)) {
        uint8_t* sources[256];
        uint8_t* outputs[256];
        for (size_t i = 0; i < m_K; ++i)
            sources[i] = const_cast<uint8_t*>(input + i * share_size); // only read
        for (size_t r = 0; r < rows; ++r)
            outputs[r] = parity.data() + r * share_size;
        ec_encode_data(static_cast<int>(share_size), static_cast<int>(m_K), static_cast<int>(rows),
                       const_cast<uint8_t*>(m_parityTables.data()), sources, outputs);
        clearWideRegisters();
    } else
#endif
    {
        std::fill(parity.begin(), parity.end(), 0);
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* coefficients = parity_row(m_K + r);
            for (size_t i = 0; i < m_K; ++i)
                gf_mul_add(parity.data() + r * share_size, input + i * share_size, coefficients[i], share_size);
        }
    }
    for (size_t r = 0; r < rows; ++r)
        output(m_K + r, m_N, parity.data() + r * share_size, share_size);
    kept = std::move(parity);
}

void fec_code::decode(const std::map<size_t, const uint8_t*>& shares, size_t share_size,
                      const output_fn& output) const {
    if (shares.size() < m_K)
        throw std::invalid_argument("Could not decode, less than K surviving shares");
    for (const auto& share : shares)
        if (share.first >= m_N)
            throw std::invalid_argument("Invalid share id detected during decode");

    // Every data share that is present stands for itself; each missing one is replaced by the
    // next parity share, and the K x K matrix of the chosen rows is inverted.
    std::vector<size_t> rows(m_K);
    std::vector<const uint8_t*> inputs(m_K);
    size_t missingCount = 0;
    size_t missingIndex = 0;
    auto parity = shares.lower_bound(m_K);
    for (size_t i = 0; i < m_K; ++i) {
        auto found = shares.find(i);
        if (found != shares.end()) {
            rows[i] = i;
            inputs[i] = found->second;
            continue;
        }
        // At least K shares exist, so a parity share is left for every missing data share.
        rows[i] = parity->first;
        inputs[i] = parity->second;
        ++parity;
        ++missingCount;
        missingIndex = i;
    }

    std::vector<uint8_t> rebuilt(share_size);
    if (missingCount == 1) {
        // One lost data share j and one parity row p: d_j = (P ^ sum_{i != j} p_i d_i) / p_j,
        // without inverting a matrix (the case of every FEC group of the video transport).
        const size_t lost = missingIndex;
        const uint8_t* coefficients = &m_matrix[rows[lost] * m_K];
        std::vector<uint8_t> sum(inputs[lost], inputs[lost] + share_size);
        for (size_t i = 0; i < m_K; ++i)
            if (i != lost)
                gf_mul_add(sum.data(), inputs[i], coefficients[i], share_size);
        gf_mul_add(rebuilt.data(), sum.data(), detail::gf_inv(coefficients[lost]), share_size);
        for (size_t i = 0; i < m_K; ++i)
            output(i, m_K, i == lost ? rebuilt.data() : inputs[i], share_size);
        return;
    }

    std::vector<uint8_t> decoding;
    if (missingCount > 0) {
        decoding.resize(m_K * m_K);
        for (size_t i = 0; i < m_K; ++i)
            for (size_t c = 0; c < m_K; ++c)
                decoding[i * m_K + c] = m_matrix[rows[i] * m_K + c];
        // Any K rows of the systematic matrix are independent, so this cannot fail.
        detail::invert_matrix(decoding, m_K);
    }

    for (size_t i = 0; i < m_K; ++i) {
        if (rows[i] == i) {
            output(i, m_K, inputs[i], share_size);
            continue;
        }
        std::fill(rebuilt.begin(), rebuilt.end(), 0);
        for (size_t c = 0; c < m_K; ++c)
            gf_mul_add(rebuilt.data(), inputs[c], decoding[i * m_K + c], share_size);
        output(i, m_K, rebuilt.data(), share_size);
    }
}

} // namespace fec
