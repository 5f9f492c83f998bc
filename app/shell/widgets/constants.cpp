/*
 * Defines the program-wide constants and the one piece of changeable shared text, the pending
 * invite code. The header's extern declarations give the const objects external linkage; without
 * that include they would stay private to this file and other users would fail to link. The
 * constants are built during static initialisation, so another file's static initialiser must not
 * count on them being ready.
 */
#include "shell/widgets/constants.h"

namespace kelo {
namespace constants {

// With "m1" as argument this gives "/m1_01.aac"; the leading slash means the folder in front must
// not end in one.
const QString kAudioPiecePattern = QStringLiteral("/%1_01.aac");
const QString kVideoPiecePattern = QStringLiteral("/%1_01.kelodata");
const QString kMeetingWindowTitle = QStringLiteral("Kelo_NCMeetingWidget");
const QString kRecordingDataSuffix = QStringLiteral(".kelodata");
const QSize kMemberListElementSize(40, 28);

// A value saved under one of these texts is no longer found once the text changes.
const QString kKeyExitNormally = QStringLiteral("ExitNormally");
const QString kKeyLastHeartbeatTime = QStringLiteral("LastHeartbeatTime");
const QString kKeyLastMeetingCode = QStringLiteral("LastMeetingCode");
const QString kKeyLastMeetingPwdNeed = QStringLiteral("LastMeetingPwdNeed");
const QString kKeyLastRecordingMid = QStringLiteral("LastRecordingMid");
const QString kKeyLastRecordingPath = QStringLiteral("LastRecordingPath");
const QString kKeyNewFunTip = QStringLiteral("NewFunTip");
const QString kKeyUserId = QStringLiteral("userId");

const QString kTipBarBlueStyle =
    QStringLiteral("background:rgba(105,183,255,1);font-weight:400;color:rgba(255,255,255,1);");
const QString kTipBarRedStyle =
    QStringLiteral("background:#FF9C91;font-weight:400;color:rgba(255,255,255,1);line-height:22px;");

// The document Qt's rich-text writer produces, in the interface font.
const QString kRichTextTemplate = QStringLiteral(
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "</style></head><body style=\" font-family:'WenQuanYi Micro Hei'; font-size:9pt; font-weight:400; "
    "font-style:normal;\">\n"
    "<p align=\"center\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
    "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-family:'WenQuanYi Micro Hei'; font-size:%2px; "
    "font-weight:496;\">%1</span></p></body></html>");

// Index pairs with kHomeTileIcons: entry 1, the orange background, belongs to the join icon.
const QStringList kHomeTileBackgrounds = {
    QStringLiteral("background:rgba(38,155,255,1);"),
    QStringLiteral("background:rgba(254,163,27,1);"),
    QStringLiteral("background:rgba(28,199,236,1);"),
};
const QStringList kHomeTileIcons = {
    QStringLiteral(":/theme/startIcon.png"),
    QStringLiteral(":/theme/joinIcon.png"),
    QStringLiteral(":/theme/shareIcon.png"),
};

} // namespace constants

// Callers share one string and change it through the reference. Being local, it is built on first
// call, whatever the initialisation order; access is not locked.
QString& pendingInviteCode() {
    static QString code;
    return code;
}

} // namespace kelo
