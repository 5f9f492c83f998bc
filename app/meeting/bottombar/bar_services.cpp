/*
 * Fills a service record with the program's own parts and gives the bar its translations, toasts
 * and click limit. Only members that are still empty are filled, so whatever a test put in
 * beforehand stays. The bar completes its own copy before anything reads it, and its helpers then
 * copy the completed record. The click limit keeps one time stamp per control and measures from it
 * with the clock it was given.
 */
#include "meeting/bottombar/bar_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <norvicore/clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/recording_manager.h"
#include "meeting/bottombar/bar_chat.h"
#include "meeting/bottombar/bar_devices.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_style_toast.h"

namespace kelo {
namespace bottombar {

QString barText(const char* id) { return QCoreApplication::translate("NCMeetingBottomBar", id); }

void BarServices::complete(QWidget* window) {
    if (adapter == nullptr) {
        adapter = NCSDKAdapter::getAdapter();
    }
    if (!clock) {
        clock = [] { return protoSystemTime64(); };
    }
    if (!monotonic) {
        monotonic = [] { return protoMonotonicTime64(); };
    }
    if (!online) {
        // The lambda holds the adapter pointer and not this: the record is copied afterwards, and
        // a captured this would still point at the record it was made in.
        NCSDKAdapter* a = adapter;
        online = [a] { return a->isNetworkOnline(); };
    }
    if (!toast) {
        // The guarded pointer turns null when the window is destroyed, so a late toast is dropped.
        QPointer<QWidget> parent(window);
        toast = [parent](const QString&, const QString& text) {
            if (parent.isNull()) {
                return;
            }
            auto* t = new NCStyleToast(parent.data(), 0);
            t->setMsgOnAnimation(text, QString(), 5000, true);
        };
    }
    if (!ask) {
        QPointer<QWidget> parent(window);
        ask = [parent](const QString& text) {
            NCMessageBox* box = NCMessageBox::createMessageBox(parent.data(), text, barText("msg_sure"),
                                                               barText("msg_cancel"), QString());
            return box->exec();
        };
    }
    if (!consent) {
        consent = std::make_shared<DesktopConsentCheck>();
    }
    if (!settingsOpener) {
        settingsOpener = std::make_shared<DesktopSettingsOpener>();
    }
    if (recording == nullptr) {
        recording = RecordingManger::GetInstance();
    }
    if (config == nullptr) {
        config = NCConfig::getInstance();
    }
    if (speaker == nullptr) {
        speaker = SpeakerMgr::instance();
    }
    if (shareLink == nullptr) {
        shareLink = ShareLinkMgr::instance();
    }
    if (!openUrl) {
        openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    }
    if (!makeChatBubbles) {
        makeChatBubbles = [](QWidget* parent) -> ChatBubbles* { return new MeetingChatBubbles(parent); };
    }
}

QString BarServices::userGuideUrl() { return QStringLiteral("https://%1/guide").arg(ShareLinkMgr::webHost()); }

// Without an online function the answer is yes, so a record that was not completed blocks nothing.
bool BarServices::isOnline() const { return online ? online() : true; }

void BarServices::toastId(const char* id) const { toastText(id, barText(id)); }

void BarServices::toastText(const char* id, const QString& text) const {
    if (toast) {
        toast(QLatin1String(id), text);
    }
}

// With an accepted click at 5000 ms, one at 5999 is refused (999 is below 1000) and one at 6000
// passes. A control without a stamp passes at once.
bool BarClickLimit::allowed(BarAction action) const {
    const auto last = m_last.find(action);
    return last == m_last.end() || m_clock() - last->second >= kIntervalMs;
}

void BarClickLimit::stamp(BarAction action) { m_last[action] = m_clock(); }

bool BarClickLimit::accept(BarAction action) {
    if (!allowed(action)) {
        return false;
    }
    // Only accepted clicks are stamped: steady clicking does not push the end of the wait further
    // away.
    stamp(action);
    return true;
}

} // namespace bottombar
} // namespace kelo
