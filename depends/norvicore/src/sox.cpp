#include <norvicore/sox.h>

#include <norvicore/proto_my_info.h>

#include <journal/xlog.h>

namespace sox {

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
    if (total < ProtoHelper::kHeaderSize || total > m_size) {
        throw UnpackError("pop_header: bad total length. uri:" + std::to_string(m_uri) +
                          ", len:" + std::to_string(total) + ", have:" + std::to_string(m_size));
    }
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

} // namespace sox

std::string ProtoHelper::marshal(uint32_t uri, const sox::Marshallable& message)
{
    const uint16_t appId = ProtoMyInfo::instance()->getAppid();
    sox::Pack pack(uri, appId);
    sox::Buffer& buffer = pack.buffer();
    buffer.reserve(100);
    buffer.resize(kHeaderSize);
    message.marshal(pack);

    char header[kHeaderSize];
    sox::detail::storeBigEndian(header, static_cast<uint32_t>(buffer.size()));
    sox::detail::storeBigEndian(header + 4, uri);
    sox::detail::storeBigEndian(header + 8, appId);
    buffer.replace(0, header, sizeof header);
    return std::string(buffer.data(), buffer.size());
}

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
