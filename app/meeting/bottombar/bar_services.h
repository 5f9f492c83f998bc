// What the bottom bar and its helpers use of the world around them, gathered in one record so a
// test replaces any of it: the meeting adapter, the clock, the online state, toasts, the one
// question the bar asks, the privacy consent, the desktop's device settings, the recording
// manager, the device source of the device poll and the chat bubbles.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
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

// Milliseconds: since the Unix epoch on the wall clock, or since an arbitrary start on the
// monotonic one.
using BarClock = std::function<uint64_t()>;

struct BarServices {
    NCSDKAdapter* adapter = nullptr;
    // The wall clock.
    BarClock clock;
    // The monotonic clock, which intervals between clicks are measured on: setting the wall
    // clock back or forth changes nothing there.
    BarClock monotonic;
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
    // settings, the system clocks, toasts over window, the message box, the desktop's consent and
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

// The controls of the bar whose clicks the click limit keeps apart. The device check is none:
// the settings arrows start one and so do the desktop's device messages; a check started less
// than a second ago makes another one needless.
enum class BarAction { Members, MicSettings, CameraSettings, RecordSettings, MicError, CameraError, DeviceCheck };

// The bar's click limit: a click on a control less than a second after the last accepted click
// on the same control is refused, so a double click acts once. A click on another control is
// never held up by it. Measured on the monotonic clock, so a wall clock set back or forth
// neither blocks clicks nor lets a double click through.
class BarClickLimit {
public:
    static constexpr uint64_t kIntervalMs = 1000;

    explicit BarClickLimit(BarClock monotonic) : m_clock(std::move(monotonic)) {}
    // True when the control has no accepted click within the last second.
    bool allowed(BarAction action) const;
    // Stamps now as the control's last accepted click.
    void stamp(BarAction action);
    // allowed, then stamp when allowed.
    bool accept(BarAction action);

private:
    BarClock m_clock;
    std::map<BarAction, uint64_t> m_last;
};

} // namespace bottombar
} // namespace kelo
