/*
 * Looks for a wireless interface first in the sysfs interface folders and then, if none of them
 * shows one, in the kernel's wireless table; a table that cannot be opened counts as none.
 */
#include "doors/adapter/net_type_probe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The wireless table has a line per interface; more than this is not a real table.
constexpr qint64 kMaxTableBytes = 64 * 1024;

} // namespace

bool hasWirelessInterface(const QString& sysNetDir, const QString& procWireless) {
    const QDir net(sysNetDir);
    const QStringList interfaces = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : interfaces) {
        const QString base = net.filePath(name);
        if (QFileInfo::exists(base + QStringLiteral("/wireless")) || QFileInfo::exists(base + QStringLiteral("/phy80211"))) {
            return true;
        }
    }
    QFile table(procWireless);
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const QList<QByteArray> lines = table.read(kMaxTableBytes).split('\n');
    // The two heading lines are skipped. "wlan0: 0000" has its colon at index 5 and counts, while
    // the empty piece after the last newline gives -1.
    for (int i = 2; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0) return true;
    }
    return false;
}
