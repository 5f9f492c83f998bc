/*
 * Decides what a code query's result means for the panel, spaces out a code for display and
 * composes the invite link. The functions keep no state and return plain values; an error comes
 * back as an untranslated id that the caller translates.
 */
#include "home/code/nc_meeting_code_rules.h"

#include <QUrlQuery>

#include "home/login/nc_sign_in_reply.h"
#include "shell/config/site_url.h"

namespace kelo {
namespace code {

MeetingCodeOutcome outcomeOf(const MeetingCodeResult& result) {
    MeetingCodeOutcome outcome;
    if (result.ok()) {
        outcome.join = true;
        outcome.meetingId = result.meetingId;
        return outcome;
    }
    switch (result.code) {
    // The macro only marks the literal for translation and returns it unchanged, so its context
    // must match the class whose tr() later looks it up.
    case kQueryEmptyAnswer: outcome.errorId = QT_TRANSLATE_NOOP("NCMeetingCodeWidget", "error_net"); break;
    case kCodeNotFound: outcome.errorId = QT_TRANSLATE_NOOP("NCMeetingCodeWidget", "joinMeeting_NoExist"); break;
    case kMeetingEnded: outcome.errorId = QT_TRANSLATE_NOOP("NCMeetingCodeWidget", "joinMeeting_ended"); break;
    default: outcome.errorId = QT_TRANSLATE_NOOP("NCMeetingCodeWidget", "joinMeeting_error"); break;
    }
    return outcome;
}

QString groupResolvedCode(const QString& code) {
    const int n = code.size();
    if (n <= 6) {
        return code;
    }
    // Group sizes from the right: 3, then 4s; a single leading character joins its neighbour.
    QList<int> sizes{3};
    // Eight characters leave 5 here: the loop takes 4, then 1, giving 1-4-3, which the merge below
    // turns into 5-3 ("ABCDE FGH").
    int left = n - 3;
    while (left > 0) {
        const int take = left >= 4 ? 4 : left;
        sizes.prepend(take);
        left -= take;
    }
    if (sizes.size() > 1 && sizes.first() == 1) {
        sizes.removeFirst();
        sizes.first() += 1;
    }
    QStringList groups;
    int at = 0;
    for (int size : sizes) {
        groups << code.mid(at, size);
        at += size;
    }
    return groups.join(QLatin1Char(' '));
}

QUrl inviteLink(const QUrl& site, const QString& inviteCode, const QString& password) {
    QUrl link;
    link.setScheme(QStringLiteral("https"));
    link.setHost(site.host());
    // QUrl::port() is -1 when the site names no port, and the link then has none either.
    if (site.port() > 0) {
        link.setPort(site.port());
    }
    link.setPath(QStringLiteral("/openApp"));
    // Encoding each value separately keeps a "&" or "=" inside it from splitting the query: "a&b"
    // becomes "a%26b".
    const auto encode = [](const QString& value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QString query = QStringLiteral("invite_code=") + encode(inviteCode);
    if (!password.isEmpty() && !kelo::login::isPasswordPlaceholder(password)) {
        query += QStringLiteral("&verification_code=") + encode(password);
    }
    link.setQuery(query, QUrl::StrictMode);
    return link;
}

QUrl siteUrl() {
    return kelo::config::siteUrl();
}

} // namespace code
} // namespace kelo
