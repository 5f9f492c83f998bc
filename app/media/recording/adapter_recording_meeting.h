// AdapterRecordingMeeting: the recording manager's meeting operations over the program's meeting
// adapter, the one door to the meeting library.
#pragma once

#include "media/recording/recording_meeting.h"

#include <QMetaObject>

class NCSDKAdapter;
class RecordingManger;

class AdapterRecordingMeeting : public IRecordingMeeting {
public:
    // Over adapter (not owned); null: the process-wide adapter, looked up at each call, so that
    // making this object never makes the adapter.
    explicit AdapterRecordingMeeting(NCSDKAdapter* adapter = nullptr) : m_adapter(adapter) {}

    void startRecording(int64_t windowId, const std::string& path, int flag) override;
    void stopRecording() override;
    void startAudioRecording(const std::string& path, int flag) override;
    void stopAudioRecording() override;
    // The meeting library follows the window only; the recording stays in its file (the manager
    // never asks for another).
    void adjustRecording(int64_t windowId, const std::string& path, int flag) override;
    std::vector<RecordableWindow> getWindowList() override;
    QString getInviteCode() const override;
    quint64 getCurrentMeetingId() const override;

private:
    NCSDKAdapter* adapter() const;

    NCSDKAdapter* m_adapter;
};

// Hands the adapter's meeting errors to the manager, from whichever thread reports them: the
// recording errors stop the recording and ask the user to go on.
QMetaObject::Connection connectRecordErrors(NCSDKAdapter* adapter, RecordingManger* manager);
