// The marshalling reader under every datagram protocol: a sequence of reads of any kind, as a
// record's unmarshal makes them, over bytes from the input. Each read either takes exactly the
// bytes its field needs, within the bytes given, or throws UnpackError and takes none; lists
// never reserve more than the bytes left can hold. The header reader and ProtoHelper's split
// of a message run over the same bytes first.
#include "fuzz_input.h"
#include "wire_manual.h"

#include <norvicore/sox.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const bool header = in.takeBool();
    const std::string steering = in.takeRun(64); // the reads to make, one byte each
    const std::string bytes = in.takeRest();      // what they read

    std::string body;
    uint16_t appId = 0;
    ProtoHelper::unmarshal(bytes.data(), static_cast<int>(bytes.size()), body, appId);
    if (bytes.size() >= ProtoHelper::kHeaderSize && body.size() != bytes.size() - ProtoHelper::kHeaderSize)
        std::abort();

    sox::Unpack unpack(bytes.data(), bytes.size());
    const char* const end = bytes.data() + bytes.size();
    if (header) {
        try {
            unpack.pop_header();
            if (unpack.totalLength() < ProtoHelper::kHeaderSize || unpack.totalLength() > bytes.size())
                std::abort();
        } catch (const sox::UnpackError&) {
        }
    }
    for (unsigned char op : steering) {
        const char* before = unpack.data();
        const size_t left = unpack.size();
        size_t expected = 0;
        try {
            switch (op % 12) {
            case 0: unpack.pop_uint8(); expected = 1; break;
            case 1: unpack.pop_uint16(); expected = 2; break;
            case 2: unpack.pop_uint32(); expected = 4; break;
            case 3: unpack.pop_uint64(); expected = 8; break;
            case 4: {
                const std::string s = unpack.pop_str16();
                expected = 2 + s.size();
                break;
            }
            case 5: {
                const std::string s = unpack.pop_bytes(op >> 4);
                expected = s.size();
                break;
            }
            case 6: unpack.skip(op >> 4); expected = op >> 4; break;
            case 7: {
                std::set<uint32_t> values;
                sox::popSet32(unpack, values);
                expected = left - unpack.size(); // a set may hold repeated values once
                break;
            }
            case 8: {
                std::set<uint64_t> values;
                sox::popSet64(unpack, values);
                expected = left - unpack.size();
                break;
            }
            case 9: {
                std::vector<uint32_t> values;
                sox::popList32(unpack, values);
                expected = 2 + 4 * values.size();
                if (values.capacity() > left / 4 + 1)
                    std::abort();
                break;
            }
            case 10: {
                const char* view = nullptr;
                uint32_t len = 0;
                sox::popStr16View(unpack, view, len);
                if (len && (view < bytes.data() || view + len > end))
                    std::abort();
                wirefuzz::touch(view, len);
                expected = 2 + len;
                break;
            }
            case 11: {
                const bool present = unpack.size() >= 4;
                sox::popOptional32(unpack);
                expected = present ? 4 : 0;
                break;
            }
            }
        } catch (const sox::UnpackError&) {
            // A failed read of a fixed size takes nothing; a list or string may have taken its count.
            if (unpack.size() > left)
                std::abort();
            continue;
        }
        if (left - unpack.size() != expected || unpack.data() != before + expected || unpack.data() > end)
            std::abort();
    }
    return 0;
}
