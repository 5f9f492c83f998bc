#pragma once

// Set-up shared by the tests that run the real adapter and meeting window: the adapter signed in
// as a test user, and window seams that answer every question with the main button.

#include <norvicore/proto_my_info.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/bottombar/bar_services.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "shell/config/nc_config.h"
#include "tile_test_support.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <string>

namespace kelo {
namespace test {

// The process's own identity as the room services see it (uid on device "dev-5150" of app 1, a
// desktop), and the settings read once.
inline void setOwnIdentity(uint64_t uid) {
    ProtoMyInfo* info = ProtoMyInfo::instance();
    info->setUid(uid);
    info->setDeviceType(4);
    info->setAppid(1);
    info->setDeviceId("dev-5150");
    NCConfig::getInstance();
}

// Signs the adapter in as uid on device "dev-<uid>" with the cookie "cookie-<uid>".
inline void signInAdapter(NCSDKAdapter& adapter, uint64_t uid, int tenant = 3) {
    const std::string device = "dev-" + std::to_string(uid);
    adapter.setAppInfo(1, 4, 2, 0, device, "desk");
    NCUser login;
    login.userId = uid;
    login.cookie = QStringLiteral("cookie-") + QString::number(uid);
    login.tenantId = tenant;
    adapter.setLoginInfo(login);
}

// Every question answered with its main button, stand-in renderers, no recording, online.
inline NCMeetingWidget::Options answeringWindowOptions(NCSDKAdapter* adapter,
                                                       kelo::meetingwindow::SystemEvents* events) {
    NCMeetingWidget::Options options;
    options.adapter = adapter;
    options.ask = [](const kelo::meetingwindow::Question&) { return 1; };
    options.rendererFactory = standInFactory();
    options.recordingStatus = [] { return 0; };
    options.recordingLeave = [] {};
    options.systemEvents = events;
    options.isOnline = [] { return true; };
    return options;
}

// As answeringWindowOptions, and the bottom bar's services quiet: online, no toast, every question
// answered with its main button, no page opened, no devices listed. The recording status is
// recordingStatus's.
inline NCMeetingWidget::Options quietWindowOptions(NCSDKAdapter* adapter, kelo::meetingwindow::SystemEvents* events,
                                                   std::function<int()> recordingStatus = [] { return 0; }) {
    NCMeetingWidget::Options options = answeringWindowOptions(adapter, events);
    options.recordingStatus = std::move(recordingStatus);
    kelo::bottombar::BarServices& bar = options.barServices;
    bar.online = [] { return true; };
    bar.toast = [](const QString&, const QString&) {};
    bar.ask = [](const QString&) { return 1; };
    bar.openUrl = [](const QString&) {};
    bar.deviceSource = [](std::vector<confkit::MediaDeviceItem>*, std::vector<confkit::MediaDeviceItem>*,
                          std::vector<confkit::MediaDeviceItem>*) {};
    return options;
}

} // namespace test
} // namespace kelo
