// A list of uids, each once, in the order they first came; appends, lookups and removals take
// constant time, so rosters of thousands of members never walk the list per member.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace confkit {

class UidList {
public:
    // Appends uid when it is not in the list; true when appended.
    bool add(uint64_t uid);
    // Removes uid; true when it was there.
    bool remove(uint64_t uid);
    bool contains(uint64_t uid) const { return m_index.count(uid) != 0; }
    std::size_t size() const { return m_order.size(); }
    void clear();
    std::vector<uint64_t> values() const { return std::vector<uint64_t>(m_order.begin(), m_order.end()); }

private:
    std::list<uint64_t> m_order;
    std::unordered_map<uint64_t, std::list<uint64_t>::iterator> m_index;
};

}  // namespace confkit
