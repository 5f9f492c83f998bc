// VideoPlayPolicy: where a client of a large meeting plays the members' video from. A member
// who takes part (microphone open, sharing, or capturing while somebody watches) plays from the
// video proxy (policy 1); one who only watches plays from RTMP (policy 3). The policy applies
// from 30 members on and only once something changed.
//
// No lock of its own: the play controller guards it.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <vector>

namespace sightkit {

using kelo::video::UserKey;

// Vendors of the play calls, and the play policy values.
constexpr int kVendorUnset = 0; // decided from the stream address
constexpr int kVendorVP = 1;    // video proxy over UDP
constexpr int kVendorRtmp = 3;  // RTMP stream

class VideoPlayPolicy {
public:
    static constexpr uint64_t kUserThreshold = 30;

    int getPlayPolicy() const;
    uint64_t getUserThreshold() const { return kUserThreshold; }
    // Whether the policy applies: 30 members or more, once a status or the count changed.
    bool shouldAdjust() const;

    // Each stores a changed value, marks the policy changed and answers true.
    bool updateCaptureStatus(bool capturing);
    bool updateShareStatus(bool sharing);
    bool updateSubcribedStatus(bool subscribed);
    bool updateVoiceStatus(bool voicing);
    bool updateUserCount(uint64_t count);
    // True when the list differs in size or holds a user (by uid) missing from the stored one.
    bool updateSubscribeUsers(const std::vector<UserKey>& users);
    bool updateShareFlag(bool share);

    uint64_t userCount() const { return m_userCount; }

private:
    bool m_bIsSubcribed = false;
    bool m_bIsCapturing = false;
    bool m_bIsSharing = false;
    bool m_bIsVoicing = false;
    bool m_bChanged = false;
    bool m_bShare = false;
    uint64_t m_userCount = 1;
    std::vector<UserKey> m_subscribeUsers;
};

} // namespace sightkit
