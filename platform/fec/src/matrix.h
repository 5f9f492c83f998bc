// Small dense matrices over GF(2^8) for building and inverting code matrices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fec {
namespace detail {

uint8_t gf_exp(unsigned power);
uint8_t gf_inv(uint8_t x);

// The multiply-add kernels one by one, so each can be checked on any machine that runs it;
// false when this processor lacks the kernel.
enum class Kernel { Scalar, Ssse3, Avx2 };
bool gf_mul_add_with(Kernel kernel, uint8_t* dst, const uint8_t* src, uint8_t c, size_t n);

// Inverts the n x n row-major matrix in place; false when it is singular (left unchanged then).
bool invert_matrix(std::vector<uint8_t>& m, size_t n);

} // namespace detail
} // namespace fec
