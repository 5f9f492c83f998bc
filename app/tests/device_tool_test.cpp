// The device poll on a manual clock: one fetch three seconds after a start, two starts give one
// fetch with the second flag, a stop before the fetch gives none, a stop and start at once still
// fetch once, the lists as the meeting library numbers them, and a machine without devices.
#include <devicelist/device_list.h>
#include <support/manual_clock.h>
#include <support/slowdown.h>

#include "dialogs/nc_device_tool.h"
#include "widget_test_support.h"

using kelo::test::ManualClock;

namespace {

class FakeLister : public kelo::devices::IDeviceLister {
public:
    std::vector<std::string> cams;
    std::vector<std::string> mics;
    std::vector<std::string> speakers;
    std::vector<std::string> cameras() override { return cams; }
    std::vector<std::string> microphones() override { return mics; }
    std::vector<std::string> loudspeakers() override { return speakers; }
};

std::vector<std::string> names(const std::vector<MediaDeviceItem>& items) {
    std::vector<std::string> out;
    for (const MediaDeviceItem& item : items) {
        out.push_back(item.name);
    }
    return out;
}

} // namespace

class DeviceToolTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ManualClock> clock;
    std::shared_ptr<FakeLister> lister;
    std::atomic<int> sourceCalls{0};
    std::unique_ptr<NCDeviceTool> tool;
    QList<bool> signalled;

    // Lets the thread look at the clock twice more, so what it would do now it has done.
    bool settle() {
        const uint64_t steps = tool->stepCount();
        return kelo::test::waitUntil([&] { return tool->stepCount() >= steps + 2 || tool->isFinished(); });
    }

private slots:
    void init() {
        clock = std::make_unique<ManualClock>();
        lister = std::make_shared<FakeLister>();
        lister->cams = {"Integrated Camera"};
        lister->mics = {"Built-in Microphone", "USB Headset"};
        lister->speakers = {"Speakers"};
        sourceCalls = 0;
        signalled.clear();
        auto source = [this, fake = lister](std::vector<MediaDeviceItem>* c, std::vector<MediaDeviceItem>* m,
                                            std::vector<MediaDeviceItem>* s) {
            ++sourceCalls;
            NCDeviceTool::listThrough(*fake, c, m, s);
        };
        tool = std::make_unique<NCDeviceTool>(source);
        // Emitted on the tool's thread, received queued on this one.
        connect(tool.get(), &NCDeviceTool::updateDeviceList, this, [this](bool flag) { signalled << flag; });
    }
    void cleanup() {
        tool.reset();
        clock.reset();
    }

    void oneFetchThreeSecondsAfterStart() {
        QVERIFY(tool->getCameraList().empty());
        QVERIFY(tool->getMicList().empty());
        QVERIFY(tool->getLoudspeakerList().empty());
        tool->startCheck(true);
        QVERIFY(tool->isChecking());
        QVERIFY(settle());
        clock->advance(NCDeviceTool::kDelayMs - 1);
        QVERIFY(settle());
        QCOMPARE(sourceCalls.load(), 0);
        QVERIFY(tool->getMicList().empty()); // nothing before the fetch

        clock->advance(1);
        QTRY_COMPARE(signalled, QList<bool>{true});
        QCOMPARE(sourceCalls.load(), 1);
        QTRY_VERIFY(tool->isFinished());
        QCOMPARE(names(tool->getCameraList()), lister->cams);
        QCOMPARE(names(tool->getMicList()), lister->mics);
        QCOMPARE(names(tool->getLoudspeakerList()), lister->speakers);
        // Once only: the thread has ended.
        clock->advance(10 * NCDeviceTool::kDelayMs);
        QVERIFY(tool->isFinished());
        QCoreApplication::processEvents();
        QCOMPARE(sourceCalls.load(), 1);
        QCOMPARE(signalled.size(), 1);
    }

    void startsAndStops_data() {
        // Steps: s = start(true), f = start(false), x = stop, a = advance 1 s, w = let the thread look.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("fetches");
        QTest::addColumn<bool>("flag");
        QTest::newRow("two starts: one fetch with the second flag") << "s a w f a a" << 1 << false;
        QTest::newRow("stop before the fetch: none") << "s a w x w a a a" << 0 << false;
        QTest::newRow("stop and start at once: one") << "s w x s a a a" << 1 << true;
        QTest::newRow("a start after the fetch: another") << "s a a a w f a a a" << 2 << false;
    }
    void startsAndStops() {
        QFETCH(QString, steps);
        QFETCH(int, fetches);
        QFETCH(bool, flag);
        for (const QString& step : steps.split(' ')) {
            if (step == "s" || step == "f") {
                tool->startCheck(step == "s");
            } else if (step == "x") {
                tool->stopCheck();
                QVERIFY(!tool->isChecking());
            } else if (step == "a") {
                clock->advance(1000);
                QVERIFY(settle());
            } else {
                QVERIFY(settle());
            }
        }
        QTRY_COMPARE(sourceCalls.load(), fetches);
        QTRY_COMPARE(signalled.size(), fetches);
        if (fetches > 0) {
            QCOMPARE(signalled.last(), flag);
        }
        QVERIFY(settle());
        clock->advance(10 * NCDeviceTool::kDelayMs);
        QVERIFY(settle());
        QCOMPARE(sourceCalls.load(), fetches);
    }

    void destroyingAWaitingToolFetchesNothing() {
        tool->startCheck(true);
        QVERIFY(settle());
        tool.reset(); // joins the thread
        QCOMPARE(sourceCalls.load(), 0);
        clock->advance(NCDeviceTool::kDelayMs);
        QCoreApplication::processEvents();
        QVERIFY(signalled.isEmpty());
    }

    void listsAsTheMeetingLibraryNumbersThem() {
        FakeLister fake;
        fake.cams = {"Cam \xff one", std::string(300, 'c')};
        fake.mics = {"default", "Headset"};
        std::vector<MediaDeviceItem> cams, mics, speakers{MediaDeviceItem{}};
        NCDeviceTool::listThrough(fake, &cams, &mics, &speakers);
        QCOMPARE(cams.size(), std::size_t(2));
        QCOMPARE(cams[0].name, std::string("Cam \xef\xbf\xbd one")); // invalid byte as U+FFFD
        QCOMPARE(cams[1].name.size(), std::size_t(255));
        for (const auto* list : {&cams, &mics}) {
            for (std::size_t i = 0; i < list->size(); ++i) {
                QCOMPARE((*list)[i].index, int(i));
                QCOMPARE((*list)[i].id, std::to_string(i));
            }
        }
        // A machine without devices: every list empty, and earlier contents gone.
        QVERIFY(speakers.empty());
        FakeLister none;
        NCDeviceTool::listThrough(none, &cams, &mics, &speakers);
        QVERIFY(cams.empty() && mics.empty() && speakers.empty());
    }

    void systemListsAreWellFormed() {
        // Whatever this machine has (often nothing at all in a container), the lists are numbered.
        NCDeviceTool system;
        system.startCheck(false);
        clock->advance(NCDeviceTool::kDelayMs);
        // The machine's own lists: ALSA loads a plugin per device it lists, which a sanitizer
        // build makes slow (it re-reads the process's modules at each load).
        QTRY_VERIFY_WITH_TIMEOUT(system.fetchCount() == 1, kelo::test::scaledMs(30000));
        for (const auto& list : {system.getCameraList(), system.getMicList(), system.getLoudspeakerList()}) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                QCOMPARE(list[i].index, int(i));
                QCOMPARE(list[i].id, std::to_string(i));
                QVERIFY(!list[i].name.empty());
            }
        }
    }
};

KELO_WIDGET_TEST_MAIN(DeviceToolTest)
#include "device_tool_test.moc"
