#include "event_json.h"

#include <json/writer.h>

#include <cstring>
#include <utility>

namespace confkit {

namespace {

// A text of printable ASCII other than quote and backslash goes out between quotes as it is.
bool plainText(const std::string& text)
{
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

}  // namespace

void appendQuotedText(std::string& out, const std::string& text)
{
    if (plainText(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // Escapes, control bytes, UTF-8 (valid or not) and NUL bytes: the compact writer's own
    // quoting, so such texts come out exactly as they always have.
    std::string written = writeEventText(Json::Value(text));
    if (!written.empty() && written.back() == '\n') {
        written.pop_back();
    }
    out += written;
}

JsonRun& JsonRun::quoted(const std::string& text)
{
    if (text.size() + 2 <= kSize && plainText(text)) {
        room(text.size() + 2);
        *m_end++ = '"';
        std::memcpy(m_end, text.data(), text.size());
        m_end += text.size();
        *m_end++ = '"';
    } else {
        flush();
        appendQuotedText(m_out, text);
    }
    return *this;
}

void EventJson::setScalar(const char* key, std::string written)
{
    if (m_members.empty()) {
        m_members.reserve(16);
    }
    m_members.push_back(Member{key, std::move(written), false});
}

EventJson& EventJson::u64(const char* key, uint64_t value)
{
    setScalar(key, std::to_string(value));
    return *this;
}

EventJson& EventJson::u32(const char* key, uint32_t value)
{
    setScalar(key, std::to_string(value));
    return *this;
}

EventJson& EventJson::i32(const char* key, int32_t value)
{
    setScalar(key, std::to_string(value));
    return *this;
}

EventJson& EventJson::str(const char* key, const std::string& value)
{
    std::string written;
    written.reserve(value.size() + 2);
    appendQuotedText(written, value);
    setScalar(key, std::move(written));
    return *this;
}

std::string& EventJson::arrayFor(const char* key)
{
    // The array under key, unless a later member took the key from it.
    Member* slot = nullptr;
    for (auto it = m_members.rbegin(); it != m_members.rend(); ++it) {
        if (it->key == key) {
            slot = it->array ? &*it : nullptr;
            break;
        }
    }
    if (slot == nullptr) {
        m_members.push_back(Member{key, std::string(), true});
        slot = &m_members.back();
    } else {
        slot->value += ',';
    }
    return slot->value;
}

EventJson& EventJson::append(const char* key, const EventJson& element)
{
    element.writeObject(arrayFor(key));
    return *this;
}

void EventJson::writeObject(std::string& out) const
{
    // Key byte order (unsigned bytes, a prefix first), as the writer orders an object's keys;
    // among equal keys the order they were set in, so the last one is the one written.
    // Inline room for the dozen members of a detail; larger objects take the heap.
    constexpr std::size_t kInline = 24;
    const Member* inlineOrder[kInline];
    std::vector<const Member*> heapOrder;
    const Member** order = inlineOrder;
    if (m_members.size() > kInline) {
        heapOrder.resize(m_members.size());
        order = heapOrder.data();
    }
    std::size_t count = 0;
    std::size_t size = 2;
    for (const Member& m : m_members) {
        // Insertion: members are mostly set in key order already.
        std::size_t at = count;
        while (at > 0 && std::strcmp(order[at - 1]->key.c_str(), m.key.c_str()) > 0) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = &m;
        ++count;
        size += m.key.size() + m.value.size() + 6;
    }
    out.reserve(out.size() + size);
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
        const Member& m = *order[i];
        if (i + 1 < count && order[i + 1]->key == m.key) {
            continue;  // set again later
        }
        if (!first) {
            out += ',';
        }
        first = false;
        appendQuotedText(out, m.key);
        out += ':';
        if (m.array) {
            out += '[';
            out += m.value;
            out += ']';
        } else {
            out += m.value;
        }
    }
    out += '}';
}

std::string EventJson::text() const
{
    std::string out;
    writeObject(out);
    out += '\n';
    return out;
}

std::string writeEventText(const Json::Value& value)
{
    // The compact writer of jsoncpp is what the program's parser has always been given; it is
    // marked deprecated in favour of the stream writers, whose output differs (no line feed).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace confkit
