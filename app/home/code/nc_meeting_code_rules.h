// The plain rules of the join-by-code panel: what a code query's answer means, how a resolved
// code is grouped for display, and the invite link with its invitation text.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>

#include "doors/adapter/meeting_user.h"

namespace kelo {
namespace code {

// The panel's reaction to an answer: join the meeting, or show an error text.
struct MeetingCodeOutcome {
    bool join = false;
    quint64 meetingId = 0;
    const char* errorId = nullptr; // translation id of the panel's text when not joining
};

// The code query's own failures (the meeting adapter's result record) and the service's codes.
constexpr int kQueryNoAnswer = 2;
constexpr int kQueryEmptyAnswer = 3;
constexpr int kQueryBadAnswer = 4;
constexpr int kCodeNotFound = 2001;
constexpr int kMeetingEnded = 2002;

// Only a result with code 0 and a non-zero id joins; every other result has its text
// ("error_net" for 3, "joinMeeting_NoExist" for 2001, "joinMeeting_ended" for 2002,
// "joinMeeting_error" for 2, 4 and anything else). No error code is ever taken for an id.
MeetingCodeOutcome outcomeOf(const MeetingCodeResult& result);

// A resolved code for the panel's label: up to six characters as they are; otherwise blanks
// before the last three and then every four leftwards, never leaving one character alone in
// front ("ABCDEFG" -> "ABCD EFG", "ABCDEFGHI" -> "AB CDEF GHI").
QString groupResolvedCode(const QString& code);

// The invite link on the site's host over https: /openApp?invite_code=<code>, with
// &verification_code=<password> when there is a password. Both values are percent-encoded; a
// password placeholder ("****", "no password") counts as none.
QUrl inviteLink(const QUrl& site, const QString& inviteCode, const QString& password);

// The product's site (kelo::config::siteUrl: the one setting of both invite links).
QUrl siteUrl();

} // namespace code
} // namespace kelo
