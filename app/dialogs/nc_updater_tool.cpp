/*
 * Turns the replies of the web-API client into NCVersion records and announces each through
 * checkUpdateResult. A request starts in onUpdateTimeOut, called by the timer or straight from
 * checkUpdate, and its reply comes back to onCheckUpdaterFinish, which updates m_version before
 * emitting. The ignore and red-dot methods work on that stored record, keyed by its version text,
 * so they mean something only after a check has brought an offer.
 */
#include "dialogs/nc_updater_tool.h"

#include <QJsonValue>
#include <QStringList>
#include <QTimer>

#include <journal/xlog.h>

#include "doors/web/nc_http_manager.h"
#include "shell/config/nc_config.h"

NCVersion NCVersion::fromJson(const QJsonObject& data) {
    NCVersion record;
    record.force = data.value(QStringLiteral("policy")).toInt(0) == 3 ? 1 : 0;
    record.desc = data.value(QStringLiteral("desc")).toString();
    record.winUrl = data.value(QStringLiteral("win_url")).toString();
    record.winMd5 = data.value(QStringLiteral("win_md5")).toString();
    record.macUrl = data.value(QStringLiteral("mac_url")).toString();
    record.macMd5 = data.value(QStringLiteral("mac_md5")).toString();
    record.date = data.value(QStringLiteral("date")).toString();
    record.version = data.value(QStringLiteral("version")).toString();
    record.build = data.value(QStringLiteral("build")).toString();
    record.power = data.value(QStringLiteral("power")).toInt(0);
    record.url = data.value(QStringLiteral("url")).toString();
    // The general address fills in only for a platform without its own: with win_url "a", no
    // mac_url and url "b", winUrl stays "a" and macUrl becomes "b". The MD5s have no such
    // fallback.
    if (record.winUrl.isEmpty() && !record.url.isEmpty()) {
        record.winUrl = record.url;
    }
    if (record.macUrl.isEmpty() && !record.url.isEmpty()) {
        record.macUrl = record.url;
    }
    return record;
}

NCUpdaterTool* NCUpdaterTool::getInstance() {
    static NCUpdaterTool* tool = new NCUpdaterTool(NCHttpManager::instance());
    return tool;
}

NCUpdaterTool::NCUpdaterTool(NCHttpManager* http, QObject* parent)
    : QObject(parent), m_http(http), m_timer(new QTimer(this)) {
    // Queued connections can carry NCVersion by value only once the type is registered.
    qRegisterMetaType<NCVersion>("NCVersion");
    m_timer->setInterval(kDefaultIntervalMs);
    connect(m_http, &NCHttpManager::checkUpdaterFinish, this, &NCUpdaterTool::onCheckUpdaterFinish,
            Qt::DirectConnection);
    connect(m_timer, &QTimer::timeout, this, &NCUpdaterTool::onUpdateTimeOut);
}

void NCUpdaterTool::setIntervalMs(int ms) {
    m_timer->setInterval(ms);
}

int NCUpdaterTool::intervalMs() const {
    return m_timer->interval();
}

bool NCUpdaterTool::isTimerActive() const {
    return m_timer->isActive();
}

void NCUpdaterTool::checkUpdate(bool immediately) {
    if (immediately) {
        onUpdateTimeOut();
        return;
    }
    // Restarting begins a whole interval: a call 20 minutes into the default 30 puts the next
    // request 30 minutes from now, not 10.
    if (m_timer->isActive()) {
        m_timer->stop();
    }
    m_timer->start();
}

void NCUpdaterTool::onUpdateTimeOut() {
    // The request carries the device id, the version and the platform code the client holds.
    m_http->checkUpdater();
}

// A failed check keeps the earlier m_version and sends listeners an empty record; a reply without
// data clears m_version too.
void NCUpdaterTool::onCheckUpdaterFinish(int rescode, const QJsonObject& versions) {
    if (rescode != 0) {
        xlog::logw("PC_APP:%d:[%s]: check updater fail", __LINE__, "NCUpdaterTool::onCheckUpdaterFinish");
        emit checkUpdateResult(rescode, NCVersion());
        return;
    }
    const QJsonValue data = versions.value(QStringLiteral("data"));
    if (data.isUndefined() || data.isNull()) {
        m_version = NCVersion();
        emit checkUpdateResult(1, NCVersion());
        return;
    }
    m_version = NCVersion::fromJson(data.toObject());
    xlog::logi("PC_APP:%d:[%s]: pre update version = %s", __LINE__, "NCUpdaterTool::onCheckUpdaterFinish",
               m_version.version.toUtf8().constData());
    emit checkUpdateResult(0, m_version);
}

bool NCUpdaterTool::hasNewVersion() const {
    return !m_version.version.isEmpty() && !NCVersionConfig::isIgnored(m_version.version);
}

void NCUpdaterTool::ignoreVersion() {
    NCVersionConfig::setIgnored(m_version.version);
}

bool NCUpdaterTool::needRedDot() const {
    return !NCVersionConfig::isRedDotShown(m_version.version);
}

void NCUpdaterTool::setRedDotShown() {
    NCVersionConfig::setRedDotShown(m_version.version);
}

namespace {

// A missing or non-numeric part counts as 0, so "2.1" equals "2.1.0" and "3b" reads as 0.
int versionPart(const QStringList& parts, int index) {
    if (index >= parts.size()) {
        return 0;
    }
    bool ok = false;
    const int value = parts[index].toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

// Parts compare as numbers, so 1.10.0 is newer than 1.9.9; the first difference decides. Equal
// versions, or ones that differ only from the fourth part on, give false.
bool NCUpdaterTool::compareVersion(const NCVersion& a, const NCVersion& b) {
    const QStringList left = a.version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList right = b.version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (int i = 0; i < 3; ++i) {
        const int x = versionPart(left, i);
        const int y = versionPart(right, i);
        if (x != y) {
            return x > y;
        }
    }
    return false;
}
