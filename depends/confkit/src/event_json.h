// The JSON detail of one meeting event: an object built key by key with the kinds the program
// reads (u64, u32, i32, text), written compactly with the keys in byte order and a line feed at
// the end; texts come out in ASCII, other characters as \u escapes with lowercase hex digits.
//
// The text is what jsoncpp's compact writer makes of the same object, written directly: each
// member is kept as its written piece and the pieces are put in key order once, when the object
// is written, so a detail with thousands of array elements costs no tree of values.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <json/value.h>

namespace confkit {

class EventJson {
public:
    // A key set again replaces its value.
    EventJson& u64(const char* key, uint64_t value);
    EventJson& u32(const char* key, uint32_t value);
    EventJson& i32(const char* key, int32_t value);
    EventJson& str(const char* key, const std::string& value);
    // Appends an object to the array under key; an array that never gets one stays absent.
    EventJson& append(const char* key, const EventJson& element);
    // The same for an element write(std::string& out) appends itself, already in the compact
    // form (keys in byte order, texts through appendQuotedText): long arrays of records are
    // written straight into the array's text.
    template <typename Write>
    EventJson& appendWritten(const char* key, Write&& write)
    {
        write(arrayFor(key));
        return *this;
    }

    std::string text() const;

private:
    struct Member {
        std::string key;
        std::string value;   // written value; for an array its elements joined by commas
        bool array = false;
    };
    void setScalar(const char* key, std::string written);
    // The text of the array under key, ready for one more element (a comma after the last).
    std::string& arrayFor(const char* key);
    // The object without the line feed; of members set under the same key the last one counts.
    void writeObject(std::string& out) const;

    std::vector<Member> m_members;  // in the order they were set
};

// The compact form above of any value.
std::string writeEventText(const Json::Value& value);

// A text as the compact writer quotes it (quotes, escapes, non-ASCII as \u escapes), appended.
void appendQuotedText(std::string& out, const std::string& text);
// Appends a record's written pieces (literal key texts, numbers, quoted texts) to out through a
// small buffer, so a record of a dozen short fields costs a few appends, not one per piece.
class JsonRun {
public:
    explicit JsonRun(std::string& out) : m_out(out) {}
    ~JsonRun() { flush(); }
    JsonRun(const JsonRun&) = delete;
    JsonRun& operator=(const JsonRun&) = delete;

    template <std::size_t N>
    JsonRun& literal(const char (&piece)[N])
    {
        static_assert(N <= kSize, "a literal piece fits the buffer");
        room(N - 1);
        std::memcpy(m_end, piece, N - 1);
        m_end += N - 1;
        return *this;
    }
    JsonRun& number(uint64_t value)
    {
        room(20);
        m_end = std::to_chars(m_end, m_buffer + kSize, value).ptr;
        return *this;
    }
    // The text as appendQuotedText writes it.
    JsonRun& quoted(const std::string& text);
    void flush()
    {
        m_out.append(m_buffer, static_cast<std::size_t>(m_end - m_buffer));
        m_end = m_buffer;
    }

private:
    static constexpr std::size_t kSize = 256;
    void room(std::size_t size)
    {
        if (static_cast<std::size_t>(m_buffer + kSize - m_end) < size) {
            flush();
        }
    }

    std::string& m_out;
    char m_buffer[kSize];
    char* m_end = m_buffer;
};

}  // namespace confkit
