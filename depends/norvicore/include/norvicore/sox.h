// Big-endian marshalling of the datagram protocols and their common 10-byte message header.
//
// Every message on the video proxy, audio proxy and screen-share detection links is
//
//   offset 0  u32  total length in bytes, these 10 header bytes included
//   offset 4  u32  uri, the message type
//   offset 8  u16  app id of the sender
//   offset 10      body: the fields in the order the message's marshal() writes them
//
// all big-endian. Integer fields are big-endian unsigned integers of 1, 2, 4 or 8 bytes; a
// "str16" field is a u16 length followed by that many bytes.
//
// Writing and reading fail only by throwing PackError and UnpackError. Every read of an Unpack is
// checked against the bytes that remain, so a short or lying datagram throws UnpackError and is
// never read past its end; the place that dispatches received packets catches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace sox {

class PackError : public std::runtime_error {
public:
    explicit PackError(const std::string& what) : std::runtime_error(what) {}
};

class UnpackError : public std::runtime_error {
public:
    explicit UnpackError(const std::string& what) : std::runtime_error(what) {}
};

namespace detail {

// The value with its bytes in the other order on a little-endian host, as it is on a big-endian one.
template <class T>
inline T toBigEndian(T value)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (sizeof(T) == 8) {
        return static_cast<T>(__builtin_bswap64(value));
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<T>(__builtin_bswap32(value));
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(__builtin_bswap16(value));
    }
#endif
    return value;
}

// One store or load of the whole field: a memcpy of a constant size is a plain move.
template <class T>
inline void storeBigEndian(char* out, T value)
{
    const T swapped = toBigEndian(value);
    std::memcpy(out, &swapped, sizeof(T));
}

template <class T>
inline T loadBigEndian(const char* in)
{
    T value;
    std::memcpy(&value, in, sizeof(T));
    return toBigEndian(value);
}

} // namespace detail

// Storage in whole blocks of BlockSize bytes from malloc/free.
template <std::size_t BlockSize>
struct Allocator_malloc_free {
    static constexpr std::size_t kBlockSize = BlockSize;
    static char* allocate(std::size_t bytes) { return static_cast<char*>(std::malloc(bytes)); }
    static void deallocate(char* area) { std::free(area); }
};

// A growable byte buffer in one contiguous area of at most MaxBlocks blocks.
template <class Allocator, std::size_t MaxBlocks>
class BlockBuf {
public:
    static constexpr std::size_t kBlockSize = Allocator::kBlockSize;
    static constexpr std::size_t kMaxBlocks = MaxBlocks;

    BlockBuf() = default;
    virtual ~BlockBuf()
    {
        if (!m_borrowed) {
            Allocator::deallocate(m_data);
        }
    }
    BlockBuf(const BlockBuf&) = delete;
    BlockBuf& operator=(const BlockBuf&) = delete;

    const char* data() const { return m_data; }
    char* data() { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t blocks() const { return m_blocks; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }

    // From here on the bytes go to the caller's area of capacity bytes, which the buffer never
    // frees nor grows: an append past its end throws as one past the block limit does. What the
    // buffer held before is dropped.
    void useArea(char* area, std::size_t capacity)
    {
        if (!m_borrowed) {
            Allocator::deallocate(m_data);
        }
        m_data = area;
        m_size = 0;
        m_blocks = 0;
        m_capacity = capacity;
        m_borrowed = true;
    }

    void append(const void* bytes, std::size_t n) { appendOr(bytes, n, "append buffer overflow"); }

    // Adds n bytes at the end and returns where they begin, for the caller to fill.
    char* extend(std::size_t n)
    {
        if (!grow(n)) {
            overflow("append buffer overflow");
        }
        char* at = m_data + m_size;
        m_size += n;
        return at;
    }

    // Overwrites in place while the bytes end before the used size; otherwise cuts the size to
    // pos and appends. A pos at or past the used size appends at the end.
    void replace(std::size_t pos, const void* bytes, std::size_t n)
    {
        if (pos >= m_size) {
            appendOr(bytes, n, "replace buffer overflow");
            return;
        }
        if (pos + n < m_size) {
            std::memcpy(m_data + pos, bytes, n);
            return;
        }
        m_size = pos;
        appendOr(bytes, n, "replace buffer overflow");
    }

    void reserve(std::size_t n)
    {
        if (capacity() < n && !grow(n - m_size)) {
            throw PackError("reserve buffer overflow");
        }
    }

    void resize(std::size_t n) { m_size = n < capacity() ? n : capacity(); }

private:
    void appendOr(const void* bytes, std::size_t n, const char* error)
    {
        if (n == 0) {
            return;
        }
        if (!grow(n)) {
            overflow(error);
        }
        std::memcpy(m_data + m_size, bytes, n);
        m_size += n;
    }

    // Out of line, so that the writes that fit (nearly all of them) stay a compare and a store
    // where they are made.
    [[noreturn]] __attribute__((noinline, cold)) static void overflow(const char* error)
    {
        throw PackError(error);
    }

    // Makes room for n more bytes after the used ones; false when the limit, the caller's area or
    // malloc says no.
    bool grow(std::size_t n) { return n <= m_capacity - m_size || growArea(n); }

    __attribute__((noinline)) bool growArea(std::size_t n)
    {
        const std::size_t freeBytes = m_capacity - m_size;
        if (m_borrowed) {
            return false;
        }
        const std::size_t missing = n - freeBytes;
        const std::size_t extraBlocks = missing / kBlockSize + (missing % kBlockSize != 0 ? 1 : 0);
        if (extraBlocks > kMaxBlocks || m_blocks > kMaxBlocks - extraBlocks) {
            return false;
        }
        const std::size_t newBlocks = m_blocks + extraBlocks;
        char* area = Allocator::allocate(newBlocks * kBlockSize);
        if (area == nullptr) {
            return false;
        }
        if (m_size != 0) {
            std::memcpy(area, m_data, m_size);
        }
        Allocator::deallocate(m_data);
        m_data = area;
        m_blocks = newBlocks;
        m_capacity = newBlocks * kBlockSize;
        return true;
    }

    std::size_t m_size = 0;
    std::size_t m_blocks = 0;
    std::size_t m_capacity = 0;
    char* m_data = nullptr;
    bool m_borrowed = false; // m_data is the caller's area
};

using Buffer = BlockBuf<Allocator_malloc_free<16384>, 65536>;

// The writer: appends big-endian fields at the end of its buffer.
class Pack {
public:
    explicit Pack(uint32_t uri = 0, uint16_t appId = 0) : m_uri(uri), m_appId(appId) {}
    virtual ~Pack() = default;
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    uint32_t uri() const { return m_uri; }
    uint16_t appId() const { return m_appId; }
    Buffer& buffer() { return m_buffer; }
    const char* data() const { return m_buffer.data(); }
    std::size_t size() const { return m_buffer.size(); }

    Pack& push_uint8(uint8_t value)
    {
        *m_buffer.extend(1) = static_cast<char>(value);
        return *this;
    }
    Pack& push_uint16(uint16_t value) { return pushBigEndian(value); }
    Pack& push_uint32(uint32_t value) { return pushBigEndian(value); }
    Pack& push_uint64(uint64_t value) { return pushBigEndian(value); }
    Pack& push(const void* bytes, std::size_t n)
    {
        m_buffer.append(bytes, n);
        return *this;
    }
    Pack& push_str16(const void* bytes, std::size_t n);
    Pack& push_str16(const std::string& text) { return push_str16(text.data(), text.size()); }

private:
    template <class T>
    Pack& pushBigEndian(T value)
    {
        detail::storeBigEndian(m_buffer.extend(sizeof(T)), value);
        return *this;
    }

    Buffer m_buffer;
    uint32_t m_uri;
    uint16_t m_appId;
};

// The reader over bytes it does not own. Every pop checks the remaining count first.
class Unpack {
public:
    Unpack(const void* data, std::size_t size, uint32_t uri = 0)
        : m_data(static_cast<const char*>(data)), m_size(data != nullptr ? size : 0), m_uri(uri)
    {
    }
    virtual ~Unpack() = default;

    // Takes the 10-byte header off: throws when it is short, when its total length is below 10
    // or above the bytes given; bytes after the claimed length are left unread.
    void pop_header();

    uint8_t pop_uint8() { return popBigEndian<uint8_t>("pop_uint8"); }
    uint16_t pop_uint16() { return popBigEndian<uint16_t>("pop_uint16"); }
    uint32_t pop_uint32() { return popBigEndian<uint32_t>("pop_uint32"); }
    uint64_t pop_uint64() { return popBigEndian<uint64_t>("pop_uint64"); }
    void pop_str16(std::string& out);
    std::string pop_str16()
    {
        std::string out;
        pop_str16(out);
        return out;
    }
    // n raw bytes, for fixed-size fields.
    std::string pop_bytes(std::size_t n);
    void skip(std::size_t n);

    const char* data() const { return m_data; } // the current read position
    std::size_t size() const { return m_size; } // the bytes that remain
    bool empty() const { return m_size == 0; }

    uint32_t totalLength() const { return m_totalLength; }
    uint32_t uri() const { return m_uri; }
    uint16_t appId() const { return m_appId; }
    void setUri(uint32_t uri) { m_uri = uri; }

private:
    [[noreturn]] void fail(const char* what) const;
    void need(std::size_t n, const char* what) const
    {
        if (m_size < n) {
            fail(what);
        }
    }
    void advance(std::size_t n)
    {
        m_data += n;
        m_size -= n;
    }
    template <class T>
    T popBigEndian(const char* what)
    {
        need(sizeof(T), what);
        const T value = detail::loadBigEndian<T>(m_data);
        advance(sizeof(T));
        return value;
    }

    const char* m_data;
    std::size_t m_size;
    uint32_t m_totalLength = 0;
    uint32_t m_uri;
    uint16_t m_appId = 0;
};

// A run of fixed-size fields at known places, for the hot records: the writer fills room taken at
// once with Buffer::extend, the reader reads bytes whose count was checked before (Unpack::size),
// so neither checks per field. The bytes are the same as the Pack and Unpack calls field by field.
class FieldWriter {
public:
    explicit FieldWriter(char* at) : m_at(at) {}
    template <class T>
    FieldWriter& put(T value)
    {
        detail::storeBigEndian(m_at, value);
        m_at += sizeof(T);
        return *this;
    }

private:
    char* m_at;
};

class FieldReader {
public:
    explicit FieldReader(const char* at) : m_at(at) {}
    template <class T>
    T get()
    {
        const T value = detail::loadBigEndian<T>(m_at);
        m_at += sizeof(T);
        return value;
    }

private:
    const char* m_at;
};

// A message of the datagram protocols. Not deleted through this base, so no virtual destructor.
class Marshallable {
public:
    virtual void marshal(Pack& pack) const = 0;
    virtual void unmarshal(Unpack& unpack) = 0;
    // Reads only the leading fields, for a quick look; most messages need none.
    virtual void unmarshalHead(Unpack& unpack) {}

protected:
    Marshallable() = default;
    Marshallable(const Marshallable&) = default;
    Marshallable& operator=(const Marshallable&) = default;
    ~Marshallable() = default;
};

// Fields the datagram protocols share beyond single integers and strings.
//
// Integer lists travel as a u16 count followed by that many values. Writing more than 65535
// values throws PackError. Reading a count that lies about what follows throws UnpackError
// before a list reserves anything, and at the first missing element of a set.
void pushSet32(Pack& pack, const std::set<uint32_t>& values);
void pushSet64(Pack& pack, const std::set<uint64_t>& values);
void pushList32(Pack& pack, const std::vector<uint32_t>& values);
void popSet32(Unpack& unpack, std::set<uint32_t>& out);
void popSet64(Unpack& unpack, std::set<uint64_t>& out);
void popList32(Unpack& unpack, std::vector<uint32_t>& out);
// A str16 field viewed in place: data points into the Unpack's bytes, len is its length.
void popStr16View(Unpack& unpack, const char*& data, uint32_t& len);
// A trailing u32 that older peers leave out: 0 when fewer than 4 bytes remain.
uint32_t popOptional32(Unpack& unpack);

// The 10-byte message header (total length, uri, app id) written at out.
void storeHeader(char* out, uint32_t length, uint32_t uri, uint16_t appId);
// The whole message, header first, with the app id given.
std::string packMessage(uint32_t uri, const Marshallable& message, uint16_t appId);

} // namespace sox

using sox::PackError;
using sox::UnpackError;

// Puts the message header in front of a marshalled message and takes it off a received one.
class ProtoHelper {
public:
    static constexpr std::size_t kHeaderSize = 10;

    // The whole message, header first; the app id comes from the identity record.
    // Throws PackError when the message does not fit.
    static std::string marshal(uint32_t uri, const sox::Marshallable& message);

    // The uri, with the bytes after the header in body; 0 and body untouched when len < 10.
    // The header's total length is not compared with len: everything after the header is body.
    static uint32_t unmarshal(const char* data, int len, std::string& body);
    static uint32_t unmarshal(const char* data, int len, std::string& body, uint16_t& appId);
};
