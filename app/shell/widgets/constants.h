// Constants shared by the program's windows: file-name patterns of local recordings, settings
// keys, home window styles and icons, and the rich-text template of tile messages.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

namespace kelo {
namespace constants {

extern const QString kAudioPiecePattern;  // "/%1_01.aac", appended to the recording folder
extern const QString kVideoPiecePattern;  // "/%1_01.kelodata"
extern const QString kRecordingDataSuffix; // ".kelodata"
// The meeting window's title: the recording manager finds the window to record by it.
extern const QString kMeetingWindowTitle; // "Kelo_NCMeetingWidget"
extern const QSize kMemberListElementSize; // 40 x 28

extern const QString kKeyExitNormally;
extern const QString kKeyLastHeartbeatTime;
extern const QString kKeyLastMeetingCode;
extern const QString kKeyLastMeetingPwdNeed;
extern const QString kKeyLastRecordingMid;
extern const QString kKeyLastRecordingPath;
extern const QString kKeyNewFunTip;
extern const QString kKeyUserId;

extern const QString kTipBarBlueStyle;
extern const QString kTipBarRedStyle;
// %1 the text, %2 the font size in pixels.
extern const QString kRichTextTemplate;
// Start, join and cast tiles of the home window, in that order.
extern const QStringList kHomeTileBackgrounds;
extern const QStringList kHomeTileIcons;

} // namespace constants

// The pending invite code of this run; empty at start.
QString& pendingInviteCode();

} // namespace kelo
