// The member records of a roster, keyed by uid and device type, with the lookups a roster makes
// per member in constant time.
//
// The records sit in a block pool and an open-addressed table finds a key's place in it, so a
// roster of thousands of members needs no tree node per member and no walk down a tree. The table
// is hashed by uid alone: the devices of one uid lie in one probe run, so the first device of a
// uid (the lowest device type) is found without walking the roster. The records' order in the
// pool is not the key order.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <confkit/meeting_types.h>
#include <sightkit/video_stream.h>

#include "uid_probe.h"

namespace confkit {

// Records in blocks of 32 places that never move: a record keeps its place until it is removed,
// and a removed record's place is taken by the next one added. A roster's worth of records is
// many small blocks the allocator hands out again, not one large array that is mapped afresh
// each time it grows; a whole pool's blocks can be taken over without moving a record.
template <typename T>
class BlockPool {
public:
    static constexpr uint32_t kBlock = 32;

    BlockPool() = default;
    BlockPool(BlockPool&& other) noexcept
        : m_blocks(std::move(other.m_blocks)), m_free(std::move(other.m_free)), m_end(other.m_end),
          m_size(other.m_size)
    {
        other.reset();
    }
    BlockPool& operator=(BlockPool&&) = delete;
    ~BlockPool() { clear(); }

    // The live records.
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Places below this one have been used; no record lies at or beyond it.
    uint32_t end() const { return m_end; }
    // Where adopt puts the first place of the pool it takes over.
    uint32_t adoptBase() const { return static_cast<uint32_t>(m_blocks.size() * kBlock); }
    bool live(uint32_t place) const { return (m_blocks[place / kBlock]->live >> (place % kBlock)) & 1u; }
    T& operator[](uint32_t place) { return at(place); }
    const T& operator[](uint32_t place) const { return const_cast<BlockPool*>(this)->at(place); }

    uint32_t add(T&& value)
    {
        uint32_t place = 0;
        if (!m_free.empty()) {
            place = m_free.back();
            m_free.pop_back();
        } else {
            if (m_end == m_blocks.size() * kBlock) {
                m_blocks.push_back(std::unique_ptr<Block>(new Block));  // the places left uninitialised
            }
            place = m_end++;
        }
        new (&at(place)) T(std::move(value));
        m_blocks[place / kBlock]->live |= 1u << (place % kBlock);
        ++m_size;
        return place;
    }
    void remove(uint32_t place)
    {
        at(place).~T();
        m_blocks[place / kBlock]->live &= ~(1u << (place % kBlock));
        m_free.push_back(place);
        --m_size;
    }
    void clear()
    {
        for (uint32_t place = 0; place < m_end; ++place) {
            if (live(place)) {
                at(place).~T();
            }
        }
        reset();
    }
    // Takes over the blocks of other after its own; other's record at place p is then at
    // base + p, where base is the value returned. other is left empty.
    uint32_t adopt(BlockPool&& other)
    {
        const uint32_t base = adoptBase();
        for (uint32_t place = m_end; place < base; ++place) {
            m_free.push_back(place);  // the unused end of the last block
        }
        for (std::unique_ptr<Block>& block : other.m_blocks) {
            m_blocks.push_back(std::move(block));
        }
        for (uint32_t place : other.m_free) {
            m_free.push_back(base + place);
        }
        m_end = base + other.m_end;
        m_size += other.m_size;
        other.reset();
        return base;
    }
    // Calls f(place, record) on each live record in place order.
    template <typename F>
    void forEach(F&& f) const
    {
        for (uint32_t place = 0; place < m_end; ++place) {
            if (live(place)) {
                f(place, (*this)[place]);
            }
        }
    }

private:
    struct Block {
        alignas(T) unsigned char bytes[kBlock * sizeof(T)];
        uint32_t live = 0;  // bit p: a record lies at place p of the block
    };
    T& at(uint32_t place) { return reinterpret_cast<T*>(m_blocks[place / kBlock]->bytes)[place % kBlock]; }
    void reset()
    {
        m_blocks.clear();
        m_free.clear();
        m_end = 0;
        m_size = 0;
    }

    std::vector<std::unique_ptr<Block>> m_blocks;
    std::vector<uint32_t> m_free;  // places below m_end without a record
    uint32_t m_end = 0;
    std::size_t m_size = 0;
};

class MemberTable {
public:
    struct Entry {
        kelo::video::UserKey key;
        MeetingUser user;
    };
    // Records made apart from the table, out of reach of its lookups until commit takes them.
    class Staged {
    public:
        void add(const kelo::video::UserKey& key, MeetingUser&& user) { m_pool.add(Entry{key, std::move(user)}); }
        std::size_t size() const { return m_pool.size(); }
        bool empty() const { return m_pool.empty(); }

    private:
        friend class MemberTable;
        BlockPool<Entry> m_pool;
    };

    MeetingUser* find(uint64_t uid, uint16_t dt);
    const MeetingUser* find(uint64_t uid, uint16_t dt) const;
    MeetingUser* find(const kelo::video::UserKey& key) { return find(key.uid, key.dt); }
    const MeetingUser* find(const kelo::video::UserKey& key) const { return find(key.uid, key.dt); }
    bool contains(uint64_t uid, uint16_t dt) const { return find(uid, dt) != nullptr; }
    // The device of uid with the lowest device type; null when uid has none.
    const Entry* first(uint64_t uid) const;

    // Stores user under key; a record under the same uid and device type is replaced and keeps
    // its stored key.
    MeetingUser& assign(const kelo::video::UserKey& key, MeetingUser&& user);
    // The staged records in the order they were staged, each as assign stores it; staged is
    // left empty. The blocks of a long list are taken over as they are.
    void commit(Staged&& staged);
    bool erase(uint64_t uid, uint16_t dt);
    void clear();
    // Makes room in the index for count records at once.
    void reserve(std::size_t count);
    std::size_t size() const { return m_entries.size(); }

    // Calls f on each record in storage order, which is not the key order.
    template <typename F>
    void forEach(F&& f) const
    {
        m_entries.forEach([&f](uint32_t, const Entry& entry) { f(entry); });
    }

private:
    static constexpr uint32_t kEmpty = uid_probe::kEmpty;
    // Staged lists from this length on are taken over block by block.
    static constexpr std::size_t kAdoptFrom = 4 * BlockPool<Entry>::kBlock;
    struct Slot {
        uint64_t uid;
        uint16_t dt;
        uint32_t place;  // index into m_entries; kEmpty for a free slot
    };

    std::size_t home(uint64_t uid) const;
    // The slot of (uid, dt), or the free slot where the probe for it ends (never full).
    std::size_t slotOf(uint64_t uid, uint16_t dt) const;
    void rebuild(std::size_t capacity);

    BlockPool<Entry> m_entries;
    std::vector<Slot> m_slots;  // at most half full
    unsigned m_shift = 64;      // 64 - log2(slots)
};

}  // namespace confkit
