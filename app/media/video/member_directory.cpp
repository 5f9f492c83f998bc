/*
 * Keeps the installed member directory in an atomic pointer and answers with an empty directory
 * when none is set.
 */
#include "media/video/member_directory.h"

#include <atomic>

namespace kelo {
namespace tiles {

namespace {

class EmptyDirectory : public IMemberDirectory {
public:
    kelo::video::UserKey myUserKey() const override { return {}; }
    TileMember member(uint64_t) const override { return {}; }
    QList<TileMember> members() const override { return {}; }
    int memberCount() const override { return 0; }
};

EmptyDirectory g_empty;
std::atomic<IMemberDirectory*> g_directory{nullptr};

} // namespace

IMemberDirectory* memberDirectory() {
    // Read once, so a change on another thread cannot turn the tested pointer into null before the
    // return.
    IMemberDirectory* d = g_directory.load();
    return d ? d : &g_empty;
}

void setMemberDirectory(IMemberDirectory* directory) { g_directory.store(directory); }

} // namespace tiles
} // namespace kelo
