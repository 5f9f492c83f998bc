// The program's start-up steps that do not need its windows: the log, the types its queued
// signals carry, and the service environment.
#pragma once

#include <QString>
#include <QtGlobal>

namespace kelo::mainwindow {

// The application id the single-instance socket is named after.
inline constexpr const char* kSingleInstanceId = "kelo_pc_unique_id";

// Warning lines of the log that reach the terminal in a minute; the rest are counted there.
inline constexpr int kTerminalWarningsPerMinute = 3;

// Creates "<appDataFolder>/log" when missing (0700, an existing one narrowed to it) and starts the
// log there (files 0600) (queued writing, INFO and more severe, files of 1 MB, five kept; errors
// and kTerminalWarningsPerMinute warnings a minute also to standard error, with the counts of the
// warnings and repeated errors held back). Returns the folder.
QString initLog(const QString& appDataFolder);

// While it lives, Qt's own messages (qDebug and the like, the widgets' and Qt's) are lines of the
// log started by initLog: debug and info lines go to its file only, warnings and errors to the
// terminal too, as the program's own lines do. The handler before it comes back at its end.
class QtMessagesToLog {
public:
    QtMessagesToLog();
    ~QtMessagesToLog();
    QtMessagesToLog(const QtMessagesToLog&) = delete;
    QtMessagesToLog& operator=(const QtMessagesToLog&) = delete;

private:
    QtMessageHandler m_previous = nullptr;
};

// Registers, once, the types that queued signals between the program's objects carry, under
// the names the signals spell.
void registerMetaTypes();

// The web services' environment: 2 for a release build configuration, else 1.
int environmentNumber(bool releaseEnv);

} // namespace kelo::mainwindow
