// Plain rules of local recordings: the disk check, the meeting folder and the piece names.
// No widgets, no meeting: tests call them directly.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace recording {

// Recording needs more than this many free bytes (5 GiB; about an hour takes 1 GiB).
constexpr qint64 kMinFreeBytes = 5LL * 1024 * 1024 * 1024;
// Pieces of one meeting folder are numbered 01 to 99.
constexpr int kMaxPieces = 99;
// Longest invite code kept in a folder name.
constexpr int kMaxCodeLength = 32;

// Free space as the user reads it: the number and its unit (" MB", " GB" or " TB").
struct FreeSpace {
    double value = 0;
    QString unit;
};
// Unknown free space reads as nothing: it never passes the check.
FreeSpace describeFreeSpace(std::optional<qint64> bytes);
// True when a recording may start without asking: more than 5 GiB free.
bool diskCheckPasses(std::optional<qint64> freeBytes);
// Free bytes available to the user on the volume of path (or of its nearest existing parent);
// nothing when the volume cannot be read.
std::optional<qint64> probeFreeBytes(const QString& path);

// Below this many free bytes the volume of a running recording counts as full: not even half a
// minute more of it fits (about 1 GiB an hour).
constexpr qint64 kFullDiskBytes = 8LL * 1024 * 1024;
// The bytes a join of folder writes before it removes anything: the pieces joined and then
// appended to the target, a copy of the target (created or extended) and a copy of the
// cumulative sound.
qint64 bytesToJoin(const QString& folder);
// True when freeBytes is known and less than needed.
bool lacksRoom(std::optional<qint64> freeBytes, qint64 needed);

// The invite code as it may stand in a folder name: letters, digits, '-' and '_' only, at most
// kMaxCodeLength characters; anything else is dropped.
QString sanitizeCode(const QString& code);

// A new meeting folder's name: prefix + "_" + code + "_" + time "yyyy.MM.dd_h.m.s".
QString meetingFolderName(const QString& prefix, const QString& code, const QDateTime& now);

// The newest sub-folder of root (by modification time) whose name contains the sanitised code
// and that is the user's own (isOwnFolder); empty when none. The code never acts as a pattern.
QString newestFolderWithCode(const QString& root, const QString& code);

struct PiecePaths {
    QString video;
    QString audio;
    int number = 0; // 0 when every number is taken
};
// The first piece number NN (01..99) for which neither the video nor the audio file exists in
// folder, with the locale-free piece names the joiner reads.
PiecePaths nextPiece(const QString& folder);

// True when path lies inside root (after resolving "." and ".." textually).
bool isInside(const QString& root, const QString& path);

// Creates folder and every missing folder above it with mode 0700, as the recordings in them are
// the user's alone; folders that exist already (the user's own recording folder among them) keep
// their mode. True when folder is a folder afterwards.
bool makePrivateFolder(const QString& folder);
// True when folder is a folder of the user's own, not a link: in a recording root that others
// may write (a shared folder), a meeting folder they made before the user, or a link they put
// in its place, would hand them the recording.
bool isOwnFolder(const QString& folder);

} // namespace recording
