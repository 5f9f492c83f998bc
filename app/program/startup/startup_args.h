// What the program takes from its first argument (or from the message of a later start):
// an invite link's codes, or the path of a recording piece to join.
#pragma once

#include <QString>

namespace kelo::startup {

struct StartupArgs {
    // The argument named an invite ("invite_code" in it), whether or not a code was usable.
    bool isInvite = false;
    QString inviteCode;
    QString verificationCode;
    // An existing regular file ending in ".kelodata", absolute; empty otherwise.
    QString recordingPath;
};

// Reads one argument. An invite argument is read as a URL query ("invite_code=..&
// verification_code=..", in any order, the part after "?" when it is a whole link); a code
// that is not 1..64 letters, digits, "-" or "_" is dropped. Any other argument holding
// ".kelodata" is a recording path when acceptRecordingPath takes it.
StartupArgs parseStartupArgument(const QString& argument);

// The path itself, absolute, when it names an existing regular file (not a link) whose name ends
// in ".kelodata"; else empty. Nothing else (URLs, folders, other files) is taken.
QString acceptRecordingPath(const QString& path);

// The message a later start sends to the running instance: "invite_code=%1" or
// "invite_code=%1&verification_code=%2" with an invite code, else the recording path, else
// empty (nothing to send).
QString handOverMessage(const StartupArgs& args);

// The argument or hand-over message as it may be logged: the value of every item whose name
// decodes to "verification_code" (in any case, "verification%5Fcode" too) left out. Every log
// line of an argument or a message goes through it.
QString loggableArgument(const QString& argument);

} // namespace kelo::startup
