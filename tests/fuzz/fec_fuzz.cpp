// The erasure code under the video transport's parity groups, against its own promise: any K of
// the N shares of an encoded input give the input back. The input picks K and N, the data and
// which shares survive (sometimes more than K, sometimes share ids that do not exist or fewer
// than K, which must be refused with std::invalid_argument and nothing else).
#include "fuzz_input.h"

#include <fec/fec_code.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const fec::fec_code& codeFor(size_t k, size_t n)
{
    // Kept between inputs (a wide code takes a while to build), a bounded number of them.
    static std::map<std::pair<size_t, size_t>, std::unique_ptr<fec::fec_code>> codes;
    if (codes.size() > 64 && codes.count({k, n}) == 0)
        codes.clear();
    auto& code = codes[{k, n}];
    if (!code)
        code = std::make_unique<fec::fec_code>(k, n);
    return *code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    // Mostly the small codes the transports use; now and then any code the class allows.
    const bool wide = (in.take<uint8_t>() & 0x0f) == 0;
    const size_t k = wide ? in.takeIn<size_t>(1, 256) : in.takeIn<size_t>(1, 16);
    const size_t n = wide ? in.takeIn<size_t>(k, 256) : in.takeIn<size_t>(k, std::min<size_t>(k + 8, 256));
    const size_t shareSize = in.takeIn<size_t>(1, wide ? 8 : 64);
    const fec::fec_code& code = codeFor(k, n);

    std::string input = in.takeBytes(k * shareSize);
    input.resize(k * shareSize, '\0');
    std::vector<std::string> shares(n);
    code.encode(reinterpret_cast<const uint8_t*>(input.data()), input.size(),
                [&](size_t index, size_t count, const uint8_t* share, size_t bytes) {
                    if (count != n || bytes != shareSize || index >= n)
                        std::abort();
                    shares[index].assign(reinterpret_cast<const char*>(share), bytes);
                });

    // Survivors: a bit per share from the input, topped up to K from a rotating start unless
    // the input asks for too few; a share id past N now and then.
    std::map<size_t, const uint8_t*> surviving;
    for (size_t i = 0; i < n; ++i)
        if (in.takeBool())
            surviving[i] = reinterpret_cast<const uint8_t*>(shares[i].data());
    const bool tooFew = (in.take<uint8_t>() & 0x1f) == 0;
    const size_t rotate = in.take<uint8_t>();
    for (size_t i = 0; !tooFew && surviving.size() < k && i < n; ++i) {
        const size_t id = (rotate + i) % n;
        surviving[id] = reinterpret_cast<const uint8_t*>(shares[id].data());
    }
    const bool badId = (in.take<uint8_t>() & 0x1f) == 0;
    if (badId)
        surviving[n + in.take<uint8_t>()] = reinterpret_cast<const uint8_t*>(shares[0].data());

    std::string output(k * shareSize, '\0');
    std::vector<bool> seen(k, false);
    try {
        code.decode(surviving, shareSize, [&](size_t index, size_t count, const uint8_t* share, size_t bytes) {
            if (count != k || bytes != shareSize || index >= k || seen[index])
                std::abort();
            seen[index] = true;
            std::memcpy(output.data() + index * shareSize, share, bytes);
        });
    } catch (const std::invalid_argument&) {
        if (!badId && surviving.size() >= k)
            std::abort(); // refused a decodable set
        return 0;
    }
    if (badId || surviving.size() < k)
        std::abort(); // decoded from what cannot be decoded
    for (size_t i = 0; i < k; ++i)
        if (!seen[i])
            std::abort();
    if (output != input)
        std::abort();
    return 0;
}
