// What the bottom bar and its helpers use of the world around them, gathered in one record so a
// test replaces any of it: the meeting adapter, the clock, the online state, toasts, the one
// question the bar asks, the privacy consent, the desktop's device settings, the recording
// manager, the device source of the device poll and the chat bubbles.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "dialogs/nc_device_tool.h"

class NCConfig;
class NCSDKAdapter;
class QWidget;
class RecordingManger;
class ShareLinkMgr;
class SpeakerMgr;

namespace kelo {
namespace bottombar {

class ChatBubbles;
class ConsentCheck;
class DeviceSettingsOpener;

// Wall-clock milliseconds since the Unix epoch.
using BarClock = std::function<uint64_t()>;

struct BarServices {
    NCSDKAdapter* adapter = nullptr;
    BarClock clock;
    // Online state; the adapter's when empty.
    std::function<bool()> online;
    // Shows a plain toast: the message id and its translated text.
    std::function<void(const QString& id, const QString& text)> toast;
    // A yes/no question; 1 means yes.
    std::function<int(const QString& text)> ask;
    std::shared_ptr<ConsentCheck> consent;
    std::shared_ptr<DeviceSettingsOpener> settingsOpener;
    RecordingManger* recording = nullptr;
    NCConfig* config = nullptr;
    SpeakerMgr* speaker = nullptr;
    ShareLinkMgr* shareLink = nullptr;
    NCDeviceTool::DeviceSource deviceSource;
    // Opens a web page in the default browser (the permission notices' help).
    std::function<void(const QString& url)> openUrl;
    // The chat bubbles over the tiles, made with the meeting window as parent.
    std::function<ChatBubbles*(QWidget* parent)> makeChatBubbles;

    // Fills what is left empty with the program's own: the process-wide adapter, managers and
    // settings, the system clock, toasts over window, the message box, the desktop's consent and
    // settings tools.
    void complete(QWidget* window);

    uint64_t nowMs() const { return clock(); }
    uint32_t nowSec() const { return static_cast<uint32_t>(clock() / 1000); }
    bool isOnline() const;
    // The product's user guide: "/guide" on the product's web host.
    static QString userGuideUrl();
    // Toast of a message id of the bar, translated in the bar's context.
    void toastId(const char* id) const;
    void toastText(const char* id, const QString& text) const;
};

// The bar's translation of a message id.
QString barText(const char* id);

// The bar-wide click limit: a click in the same wall-clock second as the last accepted one is
// refused. Device messages share it (a device message in the second of a settings click is
// dropped, and the other way round).
class BarClickLimit {
public:
    explicit BarClickLimit(BarClock clock) : m_clock(std::move(clock)) {}
    // True when this second is not the last accepted one.
    bool allowed() const;
    // Stamps now as the last accepted second.
    void stamp();
    // allowed, then stamp when allowed.
    bool accept();
    uint32_t lastSec() const { return m_lastSec; }

private:
    BarClock m_clock;
    uint32_t m_lastSec = 0;
};

} // namespace bottombar
} // namespace kelo
