// What the video tiles and their layout read of the meeting: the local user's key and the member
// records. The meeting adapter installs its own directory; until one is installed (and in tests
// that install none) an empty one answers: no members, local uid 0.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

#include <sightkit/video_stream.h>

namespace kelo {
namespace tiles {

struct TileMember {
    uint64_t uid = 0;
    QString name;
    int role = 0;    // 4 host
    int speaker = 0; // 1 while the appointed speaker
    int camera = 0;  // 0 open, 1 closed
};

class IMemberDirectory {
public:
    virtual ~IMemberDirectory() = default;
    virtual kelo::video::UserKey myUserKey() const = 0;
    // The member with that uid; a default record (uid 0) when there is none.
    virtual TileMember member(uint64_t uid) const = 0;
    // Every member in display order.
    virtual QList<TileMember> members() const = 0;
    // The member count of the meeting as the meeting library reports it.
    virtual int memberCount() const = 0;
};

// The installed directory; never null. Installing null brings the empty one back. The
// directory is not owned and must outlive every tile that reads it.
IMemberDirectory* memberDirectory();
void setMemberDirectory(IMemberDirectory* directory);

} // namespace tiles
} // namespace kelo
