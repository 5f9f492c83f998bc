// The plain rules of the join-by-code panel: what a code query's answer means, how a resolved
// code is grouped for display, and the invite link with its invitation text.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>

namespace kelo {
namespace code {

// What the meeting-code query answered: a meeting id, or why there is none.
struct MeetingCodeAnswer {
    bool found = false;   // a meeting id came back
    quint64 meetingId = 0;
    // Without an id: 2 the query could not be made, 3 the network failed or timed out, 4 the
    // answer was not understood, or the service's own code (2001 no such code).
    int error = 0;
};

// The panel's reaction to an answer: join the meeting, or show an error text.
struct MeetingCodeOutcome {
    bool join = false;
    quint64 meetingId = 0;
    const char* errorId = nullptr; // translation id of the panel's text when not joining
};

constexpr int kQueryNotMade = 2;
constexpr int kQueryNetwork = 3;
constexpr int kQueryBadAnswer = 4;
constexpr int kCodeNotFound = 2001;

// Only a found, non-zero id joins; every failure has its text ("error_net" for 3,
// "joinMeeting_NoExist" for 2001, "joinMeeting_error" for 2, 4 and anything else).
MeetingCodeOutcome outcomeOf(const MeetingCodeAnswer& answer);

// A resolved code for the panel's label: up to six characters as they are; otherwise blanks
// before the last three and then every four leftwards, never leaving one character alone in
// front ("ABCDEFG" -> "ABCD EFG", "ABCDEFGHI" -> "AB CDEF GHI").
QString groupResolvedCode(const QString& code);

// The invite link on the site's host over https: /openApp?invite_code=<code>, with
// &verification_code=<password> when there is a password. Both values are percent-encoded; a
// password placeholder ("****", "no password") counts as none.
QUrl inviteLink(const QUrl& site, const QString& inviteCode, const QString& password);

// The product's site: KELO_SITE_URL when set, else the built-in address.
QUrl siteUrl();

} // namespace code
} // namespace kelo
