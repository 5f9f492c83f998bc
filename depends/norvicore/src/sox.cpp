/*
 * Packs and unpacks binary messages: a big-endian header of total length, uri and app id, then the
 * body. packMessage leaves room for the header, lets the message marshal itself, and fills the
 * header in once the size is known. For reading, pop_header checks the length and moves to the
 * body, which the pop functions then consume front to back. Strings and collections carry a 16-bit
 * count in front.
 */
#include <norvicore/sox.h>

#include <norvicore/proto_my_info.h>

#include <journal/xlog.h>

namespace sox {

// The length prefix has 16 bits, so 65535 bytes is the limit. The check comes before the first
// push, so a throw leaves the pack as it was.
Pack& Pack::push_str16(const void* bytes, std::size_t n)
{
    if (n > 0xffff) {
        throw PackError("push_str16: string too long");
    }
    push_uint16(static_cast<uint16_t>(n));
    return push(bytes, n);
}

void Unpack::fail(const char* what) const
{
    throw UnpackError(std::string(what) + ": not enough data. uri:" + std::to_string(m_uri));
}

void Unpack::pop_header()
{
    need(ProtoHelper::kHeaderSize, "pop_header");
    const uint32_t total = detail::loadBigEndian<uint32_t>(m_data);
    m_uri = detail::loadBigEndian<uint32_t>(m_data + 4);
    m_appId = detail::loadBigEndian<uint16_t>(m_data + 8);
    m_totalLength = total;
    // The total counts the header too, so it can be neither below the header size nor above the
    // bytes at hand. The uri is loaded before this check so that the error can name it.
    if (total < ProtoHelper::kHeaderSize || total > m_size) {
        throw UnpackError("pop_header: bad total length. uri:" + std::to_string(m_uri) +
                          ", len:" + std::to_string(total) + ", have:" + std::to_string(m_size));
    }
    // Bytes after this message are cut off from later reads: with 40 at hand and a total of 30,
    // only 30 count.
    m_size = total;
    advance(ProtoHelper::kHeaderSize);
}

void Unpack::pop_str16(std::string& out)
{
    const uint16_t length = pop_uint16();
    if (m_size < length) {
        throw UnpackError("pop_str16: not enough data. uri:" + std::to_string(m_uri) +
                          ", len:" + std::to_string(length));
    }
    out.assign(m_data, length);
    advance(length);
}

std::string Unpack::pop_bytes(std::size_t n)
{
    need(n, "pop_bytes");
    std::string out(m_data, n);
    advance(n);
    return out;
}

void Unpack::skip(std::size_t n)
{
    need(n, "skip");
    advance(n);
}

namespace {

template <class Container>
void pushCounted(Pack& pack, const Container& values, const char* what)
{
    if (values.size() > 0xffff) {
        throw PackError(std::string(what) + ": too many elements");
    }
    pack.push_uint16(static_cast<uint16_t>(values.size()));
    for (const auto value : values) {
        if constexpr (sizeof(value) == 8) {
            pack.push_uint64(value);
        } else {
            pack.push_uint32(value);
        }
    }
}

uint16_t popCount32(Unpack& unpack, const char* what)
{
    const uint16_t count = unpack.pop_uint16();
    // Dividing by the element size of 4 counts whole elements: 10 bytes hold 2, so a count of 3
    // throws before popList32 reserves memory for it.
    if (unpack.size() / 4 < count) {
        throw UnpackError(std::string(what) + ": not enough data. uri:" + std::to_string(unpack.uri()) +
                          ", count:" + std::to_string(count));
    }
    return count;
}

template <class T>
T popValue(Unpack& unpack)
{
    if constexpr (sizeof(T) == 8) {
        return unpack.pop_uint64();
    } else {
        return unpack.pop_uint32();
    }
}

// A set reserves nothing, so each element's own bounds check is enough against a lying count.
template <class T>
void popSet(Unpack& unpack, std::set<T>& out)
{
    out.clear();
    for (uint16_t count = unpack.pop_uint16(); count > 0; --count) {
        // Duplicates in the message collapse here, so the set may end up smaller than the count.
        out.insert(popValue<T>(unpack));
    }
}

} // namespace

void pushSet32(Pack& pack, const std::set<uint32_t>& values) { pushCounted(pack, values, "push_set"); }
void pushSet64(Pack& pack, const std::set<uint64_t>& values) { pushCounted(pack, values, "push_set"); }
void pushList32(Pack& pack, const std::vector<uint32_t>& values) { pushCounted(pack, values, "push_list"); }
void popSet32(Unpack& unpack, std::set<uint32_t>& out) { popSet(unpack, out); }
void popSet64(Unpack& unpack, std::set<uint64_t>& out) { popSet(unpack, out); }

void popList32(Unpack& unpack, std::vector<uint32_t>& out)
{
    const uint16_t count = popCount32(unpack, "pop_list");
    out.clear();
    out.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        out.push_back(unpack.pop_uint32());
    }
}

// Hands out a pointer into the memory being unpacked instead of a copy: it is valid only as long
// as that memory, and no terminating zero is added.
void popStr16View(Unpack& unpack, const char*& data, uint32_t& len)
{
    const uint16_t length = unpack.pop_uint16();
    if (unpack.size() < length) {
        throw UnpackError("pop_str16: not enough data. uri:" + std::to_string(unpack.uri()) +
                          ", len:" + std::to_string(length));
    }
    data = unpack.data();
    len = length;
    unpack.skip(length);
}

// Reads a field that may be absent: with fewer than 4 bytes left the result is 0, the same as for
// a 0 that was sent.
uint32_t popOptional32(Unpack& unpack)
{
    return unpack.size() >= 4 ? unpack.pop_uint32() : 0;
}

void storeHeader(char* out, uint32_t length, uint32_t uri, uint16_t appId)
{
    detail::storeBigEndian(out, length);
    detail::storeBigEndian(out + 4, uri);
    detail::storeBigEndian(out + 8, appId);
}

std::string packMessage(uint32_t uri, const Marshallable& message, uint16_t appId)
{
    Pack pack(uri, appId);
    Buffer& buffer = pack.buffer();
    buffer.reserve(100);
    buffer.resize(ProtoHelper::kHeaderSize);
    message.marshal(pack);

    char header[ProtoHelper::kHeaderSize];
    // Only now is the length final; it includes the room made for the header above.
    storeHeader(header, static_cast<uint32_t>(buffer.size()), uri, appId);
    buffer.replace(0, header, sizeof header);
    return std::string(buffer.data(), buffer.size());
}

} // namespace sox

std::string ProtoHelper::marshal(uint32_t uri, const sox::Marshallable& message)
{
    return sox::packMessage(uri, message, ProtoMyInfo::instance()->getAppid());
}

// Returns the uri, or 0 for bad input, which leaves body as it was. The len argument, not the
// length field in the header, decides where the body ends.
uint32_t ProtoHelper::unmarshal(const char* data, int len, std::string& body)
{
    if (data == nullptr || len < static_cast<int>(kHeaderSize)) {
        xlog::loge("ProtoHelper::unmarshal, invalid protocol length, len = %d", len);
        return 0;
    }
    body.assign(data + kHeaderSize, static_cast<std::size_t>(len) - kHeaderSize);
    return sox::detail::loadBigEndian<uint32_t>(data + 4);
}

uint32_t ProtoHelper::unmarshal(const char* data, int len, std::string& body, uint16_t& appId)
{
    if (data == nullptr || len < static_cast<int>(kHeaderSize)) {
        xlog::loge("ProtoHelper::unmarshal2, invalid protocol length, len = %d", len);
        return 0;
    }
    appId = sox::detail::loadBigEndian<uint16_t>(data + 8);
    body.assign(data + kHeaderSize, static_cast<std::size_t>(len) - kHeaderSize);
    return sox::detail::loadBigEndian<uint32_t>(data + 4);
}
