// RecordingLock: the mark of a live local recording on its folder, seen by every process.
//
// The process that records into a folder holds a shared lock (flock) on the folder itself for as
// long as the recording writes there; a join of the folder's pieces, in this process or any
// other, first looks whether such a lock is held and leaves the folder alone while it is. The
// lock goes with its holder: a recorder that crashed or was killed holds nothing, so its pieces
// are joined as ever.
#pragma once

#include <QString>

class RecordingLock {
public:
    RecordingLock() = default;
    ~RecordingLock();
    RecordingLock(const RecordingLock&) = delete;
    RecordingLock& operator=(const RecordingLock&) = delete;

    // Marks folder as recorded into (releasing an earlier folder first). A look of a join holds
    // the folder for a moment, so it is asked again for a while; false when it could not be had
    // (the recording then goes on unmarked).
    bool hold(const QString& folder);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString folder() const { return m_folder; }

    // True when a live recording, of this process or another, holds folder's lock.
    static bool isRecordedInto(const QString& folder);

private:
    int m_fd = -1;
    QString m_folder;
};
