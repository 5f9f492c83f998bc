#include "uid_list.h"

namespace confkit {

bool UidList::add(uint64_t uid)
{
    if (m_index.count(uid) != 0) {
        return false;
    }
    m_order.push_back(uid);
    m_index.emplace(uid, std::prev(m_order.end()));
    return true;
}

bool UidList::remove(uint64_t uid)
{
    auto found = m_index.find(uid);
    if (found == m_index.end()) {
        return false;
    }
    m_order.erase(found->second);
    m_index.erase(found);
    return true;
}

void UidList::clear()
{
    m_order.clear();
    m_index.clear();
}

}  // namespace confkit
