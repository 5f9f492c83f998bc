#include "program/startup/startup_args.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace kelo::startup {

namespace {

const QString kInviteKey = QStringLiteral("invite_code");
const QString kVerificationKey = QStringLiteral("verification_code");
const QString kRecordingSuffix = QStringLiteral(".kelodata");

// Whether an item's name, as the query reader decodes it (or decoded further), is the
// verification code's, in any case.
bool namesTheVerificationCode(const QString& name) {
    QString decoded = name;
    for (int round = 0; round < 4; ++round) {
        const QString next = QUrl::fromPercentEncoding(decoded.toUtf8());
        if (next == decoded) {
            break;
        }
        decoded = next;
    }
    return decoded.trimmed().compare(kVerificationKey, Qt::CaseInsensitive) == 0;
}

QString checkedCode(const QString& value) {
    // Anchored at the very end: "$" alone would let a code end in a line feed.
    static const QRegularExpression kCode(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,64}")));
    return kCode.match(value).hasMatch() ? value : QString();
}

} // namespace

StartupArgs parseStartupArgument(const QString& argument) {
    StartupArgs args;
    if (argument.contains(kInviteKey)) {
        args.isInvite = true;
        QString query = argument;
        const int mark = query.indexOf(QLatin1Char('?'));
        if (mark >= 0) {
            query = query.mid(mark + 1);
        }
        const int fragment = query.indexOf(QLatin1Char('#'));
        if (fragment >= 0) {
            query.truncate(fragment);
        }
        const QUrlQuery items(query);
        // A key given twice is ambiguous: neither value is taken.
        const QStringList invites = items.allQueryItemValues(kInviteKey, QUrl::FullyDecoded);
        const QStringList checks = items.allQueryItemValues(kVerificationKey, QUrl::FullyDecoded);
        if (invites.size() == 1) {
            args.inviteCode = checkedCode(invites.front());
        }
        if (checks.size() == 1) {
            args.verificationCode = checkedCode(checks.front());
        }
        return args;
    }
    if (argument.contains(kRecordingSuffix)) {
        args.recordingPath = acceptRecordingPath(argument);
    }
    return args;
}

QString acceptRecordingPath(const QString& path) {
    if (path.isEmpty() || !path.endsWith(kRecordingSuffix) || path.contains(QChar(0))) {
        return QString();
    }
    const QFileInfo info(path);
    if (info.fileName() == kRecordingSuffix || info.isSymLink() || !info.exists() || !info.isFile()) {
        return QString();
    }
    return info.absoluteFilePath();
}

QString handOverMessage(const StartupArgs& args) {
    if (!args.inviteCode.isEmpty()) {
        if (args.verificationCode.isEmpty()) {
            return kInviteKey + QLatin1Char('=') + args.inviteCode;
        }
        return kInviteKey + QLatin1Char('=') + args.inviteCode + QLatin1Char('&') + kVerificationKey +
               QLatin1Char('=') + args.verificationCode;
    }
    return args.recordingPath;
}

QString loggableArgument(const QString& argument) {
    // Every item name, wherever it stands (at the start or after "?", "&", ";" or "#"), is judged
    // decoded; a secret's value is left out up to the next "&" or "#", as far as the query reader
    // takes it. Names inside another item's value count too.
    static const QRegularExpression kName(QStringLiteral("(?<![^?&#;])([^?&#;=]*)="));
    static const QRegularExpression kValueEnd(QStringLiteral("[&#]"));
    QString text;
    int copied = 0;
    QRegularExpressionMatchIterator names = kName.globalMatch(argument);
    while (names.hasNext()) {
        const QRegularExpressionMatch name = names.next();
        if (name.capturedEnd(0) < copied || !namesTheVerificationCode(name.captured(1))) {
            continue;
        }
        int end = argument.indexOf(kValueEnd, name.capturedEnd(0));
        if (end < 0) {
            end = argument.size();
        }
        text += argument.midRef(copied, name.capturedEnd(0) - copied);
        text += QStringLiteral("***");
        copied = end;
    }
    text += argument.midRef(copied);
    return text;
}

} // namespace kelo::startup
