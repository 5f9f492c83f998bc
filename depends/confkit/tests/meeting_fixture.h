// A meeting manager wired to the fake room server (HTTP API), its websocket event endpoint and the
// recording media engine, with the signed-in user 5150 on device type 4.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "confkit_settings.h"
#include "media_engine_factory.h"
#include "meeting_biz.h"
#include "meeting_context.h"
#include "meeting_mgr.h"
#include "recording_meeting_listener.h"
#include "support/fake_room_server.h"
#include "support/fake_room_ws.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/recording_media_engine.h"

constexpr uint64_t kOwnUid = 5150;
constexpr uint32_t kOwnDt = 4;
constexpr const char* kCookie = "cookie-5150-secret";
constexpr const char* kPassword = "meeting-pass-31";

// Whether every call of want is in seen, in want's order (others may come between).
inline bool callsInOrder(const std::vector<std::string>& seen, const std::vector<std::string>& want)
{
    auto at = seen.begin();
    for (const std::string& call : want) {
        at = std::find(at, seen.end(), call);
        if (at == seen.end()) return false;
        ++at;
    }
    return true;
}

class MeetingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setMeetingServer(server.host(kelo::test::FakeRoomServer::kAddress));
        confkit::setMediaEngineMaker([calls = media](confkit::MediaHost&, int avd, int vvd) {
            return new kelo::test::RecordingMediaEngine(calls, avd, vvd);
        });
        manager = std::make_unique<confkit::MeetingMgr>(&listener, settings());
        manager->setAppInfo(1, kOwnDt, 2, 0, "device-5150", "desk");
        manager->notifyLogined(kOwnUid, kCookie, 3);
    }

    void TearDown() override
    {
        releaseAnswers();
        manager.reset();
        if (HasFailure() && std::getenv("CONFKIT_TEST_LOG") != nullptr) {
            std::fprintf(stderr, "%s", log.text().c_str());
        }
        confkit::setMediaEngineMaker(nullptr);
    }

    confkit::ConfkitSettings settings() const
    {
        confkit::ConfkitSettings s;
        s.room.scheme = "http";  // the fakes speak plain HTTP and websocket
        s.room.websocketScheme = "ws";
        s.room.roomHost = server.host(kelo::test::FakeRoomServer::kDomain);
        s.room.userListHost = s.room.roomHost;
        s.room.websocketHost = ws.hostPort();
        s.rtmpHost = "rtmp.test";
        // The server answers: a try that a loaded machine makes late is not asked for again.
        s.room.minimumTryMs = 30000;
        return s;
    }

    // Holds the server's answers on both its endpoints (0: answer at once).
    void delayAnswers(int ms)
    {
        server.delay(kelo::test::FakeRoomServer::kDomain, std::chrono::milliseconds(ms));
        server.delay(kelo::test::FakeRoomServer::kAddress, std::chrono::milliseconds(ms));
    }

    // Holds every answer of the server (the request is recorded first) until releaseAnswers(),
    // or until the leave releases the room-server client: a test acting while a request is on its
    // way acts before its answer, however slow the machine.
    void holdAnswers()
    {
        m_answersHeld = true;
        server.onRequest([this](const kelo::test::RoomRequest&) {
            kelo::test::waitUntil(
                [this] { return !m_answersHeld || log.contains("RoomkitFactory::releaseRoomkit"); });
        });
    }
    void releaseAnswers() { m_answersHeld = false; }

    // Paths the server saw, in order.
    std::vector<std::string> trail() const
    {
        std::vector<std::string> paths;
        for (const kelo::test::RoomRequest& r : server.requests()) paths.push_back(r.path);
        return paths;
    }

    // Creates a meeting and waits for its create answer; returns its id.
    uint64_t createMeeting()
    {
        const std::size_t statuses = listener.ofType(confkit::MEETING_EVENT_STATUS_CHANGE).size();
        manager->createMeeting();
        EXPECT_TRUE(listener.waitFor(confkit::MEETING_EVENT_CREATE_RES));
        // The create answer's status (3) follows its result event on the room-server thread.
        if (!listener.ofType(confkit::MEETING_EVENT_CREATE_RES).back().detail.empty() &&
            listener.ofType(confkit::MEETING_EVENT_CREATE_RES).back().mid != 0) {
            EXPECT_TRUE(listener.waitFor(confkit::MEETING_EVENT_STATUS_CHANGE, statuses + 1));
        }
        const auto created = listener.ofType(confkit::MEETING_EVENT_CREATE_RES);
        return created.empty() ? 0 : created.back().mid;
    }

    // Joins mid and waits for the join answer.
    void join(uint64_t mid, std::size_t answers = 1)
    {
        manager->joinMeeting(mid, kPassword, true, false, "Ann");
        waitForJoinAnswer(answers);
    }

    // The join answer's event comes before the status it settles, on the room-server thread.
    void waitForJoinAnswer(std::size_t answers = 1)
    {
        EXPECT_TRUE(listener.waitFor(confkit::MEETING_EVENT_JOIN_RES, answers));
        EXPECT_TRUE(kelo::test::waitUntil([&] { return manager->getMeetingStatus() != confkit::MEETING_STATUS_JOINING; }));
        // ... and the program has heard that status (it is raised after the store).
        EXPECT_TRUE(kelo::test::waitUntil([&] {
            const std::string settled = "\"status\":" + std::to_string(manager->getMeetingStatus()) + "}";
            const auto statuses = listener.ofType(confkit::MEETING_EVENT_STATUS_CHANGE);
            return !statuses.empty() && statuses.back().detail.find(settled) != std::string::npos;
        }));
    }

    kelo::test::LogCapture log;
    std::atomic<bool> m_answersHeld{false};
    kelo::test::ManualClock clock;
    kelo::test::FakeRoomServer server;
    kelo::test::FakeRoomWs ws;
    std::shared_ptr<kelo::test::MediaCallLog> media = std::make_shared<kelo::test::MediaCallLog>();
    RecordingMeetingListener listener;
    std::unique_ptr<confkit::MeetingMgr> manager;
};
