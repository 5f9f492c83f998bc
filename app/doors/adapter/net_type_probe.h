// Whether the machine has a wireless network interface: the network type the meeting library is
// told (6 wireless, 1 otherwise). Reads the kernel's interface list, runs no command.
#pragma once

#include <QString>

constexpr int kNetTypeWired = 1;
constexpr int kNetTypeWireless = 6;

// An interface folder under sysNetDir with a "wireless" or "phy80211" entry, or an interface line
// in the wireless table at procWireless (after its two heading lines), means wireless.
bool hasWirelessInterface(const QString& sysNetDir = QStringLiteral("/sys/class/net"),
                          const QString& procWireless = QStringLiteral("/proc/net/wireless"));

inline int probeNetType(const QString& sysNetDir = QStringLiteral("/sys/class/net"),
                        const QString& procWireless = QStringLiteral("/proc/net/wireless")) {
    return hasWirelessInterface(sysNetDir, procWireless) ? kNetTypeWireless : kNetTypeWired;
}
