// The program's main window over the scripted meeting library (FakeMeeting) and the sign-in
// fakes of login_test_support.h, its home and meeting windows made; no update check, no
// recording, every question answered yes. For tests that look at what the main window's windows
// show after the meeting library's events.
#pragma once

#include <memory>

#include <support/fake_meeting.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "login_test_support.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "meeting_window_seams.h"
#include "program/mainwindow/nc_app_main_window.h"

namespace kelo {
namespace test {

struct ScriptedMainWindow {
    LoginWorld world;
    FakeMeeting meeting;
    std::unique_ptr<NCSDKAdapter> adapter;
    kelo::meetingwindow::SystemEvents events;
    struct Updates : kelo::routing::IRoutingUpdates {
        void checkUpdate(bool) override {}
        bool hasNewVersion() const override { return false; }
        NCVersion version() const override { return NCVersion(); }
    } updates;
    struct Recording : kelo::routing::IRoutingRecording {
        void mergeFiles(const QString&, bool) override {}
        void leave() override {}
    } recording;
    std::unique_ptr<NCAppMainWindow> window;

    ScriptedMainWindow() {
        adapter = std::make_unique<NCSDKAdapter>(&meeting, nullptr);
        NCAppMainWindow::Options o;
        o.http = world.http.get();
        o.config = world.config.get();
        o.adapter = adapter.get();
        o.confirmQuit = [](QWidget*) { return true; };
        o.confirmSignOutWhileRecording = [](QWidget*) { return true; };
        o.recordingStatus = [] { return 0; };
        o.recordingLeave = [] {};
        o.updates = &updates;
        o.recording = &recording;
        o.dealCrashed = [](const QString&) {};
        o.quitApplication = [] {};
        o.makeMeetingWindow = [this] { return new NCMeetingWidget(quietWindowOptions(adapter.get(), &events)); };
        window = std::make_unique<NCAppMainWindow>(o);
        window->ensureMeetingWindow();
    }
    ~ScriptedMainWindow() {
        if (window && !window->isShutDown())
            window->shutdown();
        window.reset();
    }
    ScriptedMainWindow(const ScriptedMainWindow&) = delete;
    ScriptedMainWindow& operator=(const ScriptedMainWindow&) = delete;
};

} // namespace test
} // namespace kelo
