// Links and codes from outside as the program reads them: the first argument of a start or the
// message a later start hands the running program (an invite link, a recording path), the line
// logged for it, the hand-over message made from it; a resolved meeting code grouped for its label
// and the invite link built from a code, a password and the product's site setting.
//
// Input: one byte picks what the rest is (argument or message, site setting, code and password
// split at a point the input gives).
#include "fuzz_input.h"

#include "home/code/nc_meeting_code_rules.h"
#include "program/startup/startup_args.h"
#include "shell/config/site_url.h"

#include <QUrlQuery>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::abort();
}

QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), int(bytes.size())); }

bool plainCode(const QString& code)
{
    if (code.isEmpty() || code.size() > 64)
        return false;
    for (const QChar c : code)
        if (!(c.isDigit() || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_') || c.unicode() > 127)
            return false;
    return true;
}

void argument(const QString& arg)
{
    using namespace kelo::startup;
    const StartupArgs args = parseStartupArgument(arg);
    if (!args.inviteCode.isEmpty() && !plainCode(args.inviteCode))
        fail("an invite code outside its alphabet taken");
    if (!args.verificationCode.isEmpty() && !plainCode(args.verificationCode))
        fail("a verification code outside its alphabet taken");
    const QString message = handOverMessage(args);
    const QString logged = loggableArgument(arg);
    // The running program reads the hand-over message to the same codes.
    if (!args.inviteCode.isEmpty()) {
        const StartupArgs again = parseStartupArgument(message);
        if (again.inviteCode != args.inviteCode || again.verificationCode != args.verificationCode)
            fail("the hand-over message reads to other codes");
        if (!args.verificationCode.isEmpty() &&
            loggableArgument(message).contains(QStringLiteral("verification_code=") + args.verificationCode))
            fail("the verification code logged");
    }
    // The logged line never holds the value the query reader takes as the verification code.
    if (args.isInvite && !args.verificationCode.isEmpty()) {
        QString query = logged;
        const int mark = query.indexOf(QLatin1Char('?'));
        if (mark >= 0)
            query = query.mid(mark + 1);
        const QStringList seen = QUrlQuery(query).allQueryItemValues(QStringLiteral("verification_code"), QUrl::FullyDecoded);
        if (seen.contains(args.verificationCode))
            fail("the verification code logged");
    }
}

void codes(const QString& code, const QString& password, const QString& site)
{
    using namespace kelo::code;
    const QString grouped = groupResolvedCode(code);
    QString joined = grouped;
    if (code.size() > 6)
        joined.remove(QLatin1Char(' '));
    if (code.size() > 6 && !code.contains(QLatin1Char(' ')) && joined != code)
        fail("the grouped code differs from the code");
    const QUrl link = inviteLink(QUrl(site), code, password);
    // The link's query reads back to the code it was made of. (Qt's URL reader keeps
    // noncharacters such as U+BFFFF percent-encoded: codes are compared below the surrogates.)
    bool plane0 = true;
    for (const QChar c : code)
        plane0 = plane0 && c.unicode() < 0xD800;
    const QUrlQuery query(link);
    if (plane0 && query.queryItemValue(QStringLiteral("invite_code"), QUrl::FullyDecoded) != code)
        fail("the invite link reads to another code");
    const kelo::startup::StartupArgs args = kelo::startup::parseStartupArgument(link.toString(QUrl::FullyEncoded));
    if (plainCode(code) && args.inviteCode != code)
        fail("the program does not read its own invite link");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t what = in.take<uint8_t>();
    switch (what % 3) {
    case 0:
        argument(text(in.takeRest()));
        break;
    case 1: {
        // The site setting as the environment gives it.
        const std::string site = in.takeRun(256);
        qputenv((what & 4) ? "KELO_SITE_URL" : "KELO_INVITE_HOST", QByteArray::fromStdString(site));
        qunsetenv((what & 4) ? "KELO_INVITE_HOST" : "KELO_SITE_URL");
        const QString host = kelo::config::siteHost();
        if (host.isEmpty())
            fail("no site host");
        const QUrl url = kelo::config::siteUrl();
        const QString code = text(in.takeRun(128));
        codes(code, text(in.takeRest()), url.toString());
        qunsetenv("KELO_SITE_URL");
        qunsetenv("KELO_INVITE_HOST");
        break;
    }
    default: {
        const QString code = text(in.takeRun(128));
        codes(code, text(in.takeRest()), QStringLiteral("https://www.kelo.example"));
    }
    }
    return 0;
}
