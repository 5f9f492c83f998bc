#include "program/mainwindow/app_startup.h"

#include <QDir>
#include <QMetaType>
#include <QProcess>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <journal/echo_level.h>
#include <journal/xlog.h>

#include "dialogs/nc_updater_tool.h"
#include "doors/adapter/meeting_user.h"
#include "doors/web/nc_user.h"
#include "shell/config/nc_config.h"

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::set<uint32_t>)
Q_DECLARE_METATYPE(std::set<UserKey>)
using KeloUserByteMap = std::map<UserKey, uint8_t>;
Q_DECLARE_METATYPE(KeloUserByteMap)

namespace kelo::mainwindow {

QString initLog(const QString& appDataFolder) {
    const QString folder = appDataFolder + QStringLiteral("/log");
    // The log holds the user's phone number and meeting codes: his alone (files 0600 in 0700).
    if (!NCPathManager::makePrivateFolder(folder)) {
        xlog::loge("[%s]: create log file dir failed", "initLog");
    }
    xlog::InitInfo info;
    info.mode = 1;
    info.level = 3;
    info.count = 100;
    info.maxFileSizeMB = 1;
    info.maxFileCount = 5;
    info.folder = QDir::toNativeSeparators(folder).toStdString();
    // The terminal gets errors and a few warnings a minute (the file gets every line of the
    // level): the libraries warn per packet in a meeting, and the lines of the programs started
    // beside this one stay readable there. Errors like one shown in the last minute are counted.
    info.echo = true;
    xlog::setEchoLevel(2);
    xlog::setEchoWarningsPerMinute(kTerminalWarningsPerMinute);
    xlog::init(info);
    xlog::logi("[%s]: logfilepath=%s", "initLog", info.folder.c_str());
    return folder;
}

namespace {

void qtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = message.toUtf8();
    const char* category = context.category != nullptr ? context.category : "default";
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        xlog::logi("[qt %s]: %s", category, text.constData());
        break;
    case QtWarningMsg:
        xlog::logw("[qt %s]: %s", category, text.constData());
        break;
    case QtCriticalMsg:
        xlog::loge("[qt %s]: %s", category, text.constData());
        break;
    case QtFatalMsg:
        // Qt aborts when this returns, before the log's writer could echo the line.
        std::fprintf(stderr, "[qt %s]: %s\n", category, text.constData());
        std::fflush(stderr);
        xlog::loge("[qt %s]: %s", category, text.constData());
        break;
    }
}

} // namespace

QtMessagesToLog::QtMessagesToLog() : m_previous(qInstallMessageHandler(qtMessageToLog)) {}

QtMessagesToLog::~QtMessagesToLog() { qInstallMessageHandler(m_previous); }

void registerMetaTypes() {
    static const bool registered = [] {
        registerMeetingMetaTypes();
        qRegisterMetaType<uint64_t>("uint64_t");
        qRegisterMetaType<uint32_t>("uint32_t");
        qRegisterMetaType<uint16_t>("uint16_t");
        qRegisterMetaType<uint8_t>("uint8_t");
        qRegisterMetaType<UserKey>("UserKey");
        qRegisterMetaType<NCUser>("NCUser");
        qRegisterMetaType<MeetingUser>("MeetingUser");
        qRegisterMetaType<std::string>("std::string");
        qRegisterMetaType<std::vector<uint8_t>>("std::vector<uint8_t>");
        qRegisterMetaType<std::set<uint32_t>>("std::set<uint32_t>");
        qRegisterMetaType<std::set<UserKey>>("std::set<UserKey>");
        qRegisterMetaType<KeloUserByteMap>("std::map<UserKey, uint8_t>");
        qRegisterMetaType<QProcess::ProcessError>("QProcess::ProcessError");
        qRegisterMetaType<NCVersion>("NCVersion");
        qRegisterMetaType<MeetingUserMap>("std::map<UserKey, MeetingUser>");
        qRegisterMetaType<QList<MeetingUser>>("QList<MeetingUser>");
        return true;
    }();
    (void)registered;
}

int environmentNumber(bool releaseEnv) {
    return releaseEnv ? 2 : 1;
}

} // namespace kelo::mainwindow
