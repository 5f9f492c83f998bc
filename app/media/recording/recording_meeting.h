// IRecordingMeeting: the meeting library's recording operations as the recording manager uses
// them. The program's meeting adapter implements it; tests install a fake.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct RecordableWindow {
    int64_t id = 0;
    QString title;
};

class IRecordingMeeting {
public:
    virtual ~IRecordingMeeting() = default;
    // Records windowId (0: the whole screen) into path (UTF-8).
    virtual void startRecording(int64_t windowId, const std::string& path, int flag) = 0;
    virtual void stopRecording() = 0;
    virtual void startAudioRecording(const std::string& path, int flag) = 0;
    virtual void stopAudioRecording() = 0;
    // Follows windowId; continues in path when it is not empty.
    virtual void adjustRecording(int64_t windowId, const std::string& path, int flag) = 0;
    virtual std::vector<RecordableWindow> getWindowList() = 0;
    virtual QString getInviteCode() const = 0;
    virtual quint64 getCurrentMeetingId() const = 0;
};
