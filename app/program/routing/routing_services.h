// The routing's services over the program's real objects: the meeting adapter, the update
// checker and the recording manager; and the Qt calls behind each way of presenting a window.
#pragma once

#include <QMetaObject>

#include "program/routing/main_routing.h"

class NCSDKAdapter;
class NCUpdaterTool;
class RecordingManger;
class QWidget;

namespace kelo {
namespace routing {

class AdapterRoutingMeeting : public IRoutingMeeting {
public:
    // Over adapter (not owned); null: the process-wide adapter, looked up at each call.
    explicit AdapterRoutingMeeting(NCSDKAdapter* adapter = nullptr) : m_adapter(adapter) {}

    int meetingStatus() const override;
    bool isInMeeting() override;
    void leaveMeeting() override;
    bool isSharing() override;
    void stopShare() override;
    QString meetingCode() const override;
    QString inviteCode() const override;
    void setInviteCode(const QString& code) override;
    QString meetingPassword() const override;
    void setMeetingPassword(const QString& password) override;
    bool isSignedIn() const override;
    quint64 queryMeetingIdByCode(const QString& code) override;

private:
    NCSDKAdapter* adapter() const;

    NCSDKAdapter* m_adapter;
};

class UpdaterToolRouting : public IRoutingUpdates {
public:
    // Over tool (not owned); null: the process-wide update checker.
    explicit UpdaterToolRouting(NCUpdaterTool* tool = nullptr) : m_tool(tool) {}

    void checkUpdate(bool immediately) override;
    bool hasNewVersion() const override;
    NCVersion version() const override;

private:
    NCUpdaterTool* tool() const;

    NCUpdaterTool* m_tool;
};

class RecordingManagerRouting : public IRoutingRecording {
public:
    // Over manager (not owned); null: the process-wide recording manager.
    explicit RecordingManagerRouting(RecordingManger* manager = nullptr) : m_manager(manager) {}

    void mergeFiles(const QString& path, bool inMeeting) override;
    void leave() override;

private:
    RecordingManger* manager() const;

    RecordingManger* m_manager;
};

// Connects the adapter's code answers and the update checker's results to routing (queued for
// the adapter's, which arrive from its pool).
void connectRoutingSignals(NCSDKAdapter* adapter, NCUpdaterTool* updater, MainRouting* routing);

// The Qt calls of how on widget (a null widget is left alone). Minimize calls showMinimized; the
// home window's own minimising belongs to the host.
void presentWidget(QWidget* widget, Present how);

} // namespace routing
} // namespace kelo
