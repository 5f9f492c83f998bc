// Device enumeration over a scripted device lister: indexes and ids in list order, names made
// valid UTF-8, long camera names cut, fresh copies on every call, and empty lists on a machine
// without devices.
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <tonekit/tonekit_devices.h>

#include "device_enum.h"
#include "support/log_capture.h"

using confkit::DeviceEnum;
using confkit::MediaDeviceItem;

namespace {

// The test and the lister share one instance, so a test can plug or unplug devices after the
// lister has been handed over. The counter adds up the calls for all three kinds of device.
struct Devices {
    std::vector<std::string> cameras;
    std::vector<std::string> microphones;
    std::vector<std::string> loudspeakers;
    int calls = 0;
};

class FakeLister : public kelo::devices::IDeviceLister {
public:
    explicit FakeLister(std::shared_ptr<Devices> devices) : m_devices(std::move(devices)) {}
    // The comma expression counts the call first and then returns a copy of the names as they
    // stand at that moment, so a later change by the test shows up in the next call only.
    std::vector<std::string> cameras() override { return ++m_devices->calls, m_devices->cameras; }
    std::vector<std::string> microphones() override { return ++m_devices->calls, m_devices->microphones; }
    std::vector<std::string> loudspeakers() override { return ++m_devices->calls, m_devices->loudspeakers; }

private:
    // Shared because DeviceEnum takes ownership of the lister, which leaves the test no other way
    // to reach these lists.
    std::shared_ptr<Devices> m_devices;
};

std::vector<std::string> names(const std::vector<MediaDeviceItem>& items)
{
    std::vector<std::string> out;
    for (const MediaDeviceItem& item : items) out.push_back(item.name);
    return out;
}

// The index counts from 0 and the id is the same number as decimal text. An empty list passes
// without a single check, so a test that expects devices has to check the size or the names as
// well.
void expectNumbered(const std::vector<MediaDeviceItem>& items)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].index, static_cast<int>(i));
        EXPECT_EQ(items[i].id, std::to_string(i));
    }
}

}  // namespace

TEST(DeviceEnum, ListsAreNumberedInOrderWithUtf8Names)
{
    // Created before the DeviceEnum, because the line its constructor logs is checked at the end.
    kelo::test::LogCapture log;
    auto devices = std::make_shared<Devices>();
    devices->cameras = {"Integrated Camera", "USB Kamera \xC3\xA9"};
    // The byte FF never occurs in valid UTF-8, so it is replaced by EF BF BD, the replacement
    // character U+FFFD. The pair C3 A9 in the camera name above is valid and must come through
    // untouched.
    devices->microphones = {"Built-in Mic", "Headset Mic \xFF"};
    devices->loudspeakers = {"Speakers"};
    DeviceEnum deviceEnum(std::make_unique<FakeLister>(devices));

    const std::vector<MediaDeviceItem> cameras = deviceEnum.getCameraList();
    const std::vector<MediaDeviceItem> microphones = deviceEnum.getMicrophoneList();
    const std::vector<MediaDeviceItem> loudspeakers = deviceEnum.loudspeakerList();
    EXPECT_EQ(names(cameras), (std::vector<std::string>{"Integrated Camera", "USB Kamera \xC3\xA9"}));
    EXPECT_EQ(names(microphones), (std::vector<std::string>{"Built-in Mic", "Headset Mic \xEF\xBF\xBD"}));
    EXPECT_EQ(names(loudspeakers), std::vector<std::string>{"Speakers"});
    expectNumbered(cameras);
    expectNumbered(microphones);
    expectNumbered(loudspeakers);
    EXPECT_TRUE(log.contains("DeviceEnum::DeviceEnum"));
    EXPECT_TRUE(log.contains("m_micList.size=2"));
    EXPECT_TRUE(log.contains("m_loudspeakerList.size=1"));
}

TEST(DeviceEnum, EveryCallListsAgainAndHandsOutACopy)
{
    auto devices = std::make_shared<Devices>();
    devices->microphones = {"Mic A", "Mic B"};
    DeviceEnum deviceEnum(std::make_unique<FakeLister>(devices));
    std::vector<MediaDeviceItem> first = deviceEnum.getMicrophoneList();
    first[0].name = "changed by the caller";
    // The name written into the first list and this change to the devices must not affect each
    // other: the second call returns "Mic B" alone, renumbered from 0, while the first list keeps
    // its two entries.
    devices->microphones = {"Mic B"};  // Mic A unplugged
    const std::vector<MediaDeviceItem> second = deviceEnum.getMicrophoneList();
    EXPECT_EQ(names(second), std::vector<std::string>{"Mic B"});
    expectNumbered(second);
    EXPECT_EQ(first.size(), 2u);
    // Two calls for two lists, so constructing the DeviceEnum asks the lister for nothing.
    EXPECT_EQ(devices->calls, 2);
}

TEST(DeviceEnum, LongCameraNamesAreCutToWholeCharacters)
{
    auto devices = std::make_shared<Devices>();
    std::string longName;
    for (int i = 0; i < 300; ++i) longName += "\xC3\xA9";  // 300 characters, 600 bytes
    devices->cameras = {longName};
    devices->microphones = {longName};
    DeviceEnum deviceEnum(std::make_unique<FakeLister>(devices));
    const std::vector<MediaDeviceItem> cameras = deviceEnum.getCameraList();
    ASSERT_EQ(cameras.size(), 1u);
    // The limit counts characters, not bytes. Each character here takes two bytes, hence the
    // factor 2; a cut by bytes would leave half as many characters and could split one.
    EXPECT_EQ(cameras[0].name, longName.substr(0, 2 * DeviceEnum::kCameraNameMax));
    // Microphone and loudspeaker names are not cut.
    EXPECT_EQ(deviceEnum.getMicrophoneList()[0].name, longName);
}

TEST(DeviceEnum, MachineWithoutDevicesGivesEmptyLists)
{
    DeviceEnum deviceEnum(std::make_unique<FakeLister>(std::make_shared<Devices>()));
    EXPECT_TRUE(deviceEnum.getCameraList().empty());
    EXPECT_TRUE(deviceEnum.getMicrophoneList().empty());
    EXPECT_TRUE(deviceEnum.loudspeakerList().empty());
    // Without a lister the camera list is simply empty, with no crash.
    DeviceEnum without(nullptr);
    EXPECT_TRUE(without.getCameraList().empty());
}

TEST(DeviceEnum, SystemListsAgreeWithTheAudioEngine)
{
    // The machine's own lists, or the stand-ins the settings choose: numbered, named and in the
    // order the audio engine numbers the devices it opens.
    struct Case {
        const char* audio;
        const char* in;
        const char* out;
    };
    // A null entry leaves its variable unset, so the first row shows the machine's own devices
    // under its default settings.
    const std::vector<Case> cases = {{nullptr, nullptr, nullptr},
                                     {"null", nullptr, nullptr},
                                     {"file", "/tmp/device-enum-tone.wav", "/tmp/device-enum-heard.wav"},
                                     {"alsa", nullptr, nullptr}};
    // This list drives both the saving and the clearing, so each variable the test sets has to be
    // in it, including the camera source that is set only after the loop.
    const std::vector<std::string> names = {"KELO_AUDIO_DEVICE", "KELO_AUDIO_IN", "KELO_AUDIO_OUT",
                                            "KELO_CAMERA_SOURCE"};
    // A null pointer records that a variable was not set, which differs from one set to an empty
    // text. The value is copied because the pointer from getenv may not survive a later setenv.
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved;
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        saved.emplace_back(name, value != nullptr ? std::make_unique<std::string>(value) : nullptr);
    }
    // One object serves every case, so a changed setting has to take effect at the next listing
    // and not only at construction.
    DeviceEnum deviceEnum;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio != nullptr ? c.audio : "machine");
        // Clearing first keeps one case out of the next: otherwise the file paths of the "file"
        // row would still be set in the "alsa" row.
        for (const std::string& name : names) {
            ::unsetenv(name.c_str());
        }
        const auto set = [](const char* name, const char* value) {
            if (value != nullptr) {
                ::setenv(name, value, 1);
            }
        };
        set("KELO_AUDIO_DEVICE", c.audio);
        set("KELO_AUDIO_IN", c.in);
        set("KELO_AUDIO_OUT", c.out);
        const std::vector<MediaDeviceItem> microphones = deviceEnum.getMicrophoneList();
        const std::vector<kelo::video::TonekitDevice> inputs = kelo::video::listTonekitCaptureDevices();
        // The sizes must agree before the loop, which indexes both lists with the same i.
        ASSERT_EQ(microphones.size(), inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(microphones[i].name, inputs[i].name);
            EXPECT_EQ(microphones[i].index, inputs[i].index);
        }
        const std::vector<MediaDeviceItem> loudspeakers = deviceEnum.loudspeakerList();
        const std::vector<kelo::video::TonekitDevice> outputs = kelo::video::listTonekitPlayoutDevices();
        ASSERT_EQ(loudspeakers.size(), outputs.size());
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            EXPECT_EQ(loudspeakers[i].name, outputs[i].name);
        }
        expectNumbered(microphones);
        // The camera source is unset at this point and the number of cameras depends on the
        // machine, possibly none, so only the numbering can be checked.
        expectNumbered(deviceEnum.getCameraList());
        expectNumbered(loudspeakers);
        // The number of real devices is unknown, so the count is checked for the "null" and "file"
        // rows alone.
        if (c.audio != nullptr && std::string(c.audio) != "alsa") {
            // A stand-in is always there, so the device check never finds the list empty.
            EXPECT_EQ(microphones.size(), 1u);
            EXPECT_EQ(loudspeakers.size(), 1u);
        }
    }
    // The synthetic camera is the one camera listed.
    ::setenv("KELO_CAMERA_SOURCE", "synthetic", 1);
    const std::vector<MediaDeviceItem> cameras = deviceEnum.getCameraList();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].name, kelo::devices::syntheticCameraName());
    EXPECT_EQ(cameras[0].id, "0");
    // Puts back the old text or unsets the variable again, so that later tests in this process
    // find the environment they would have had.
    for (const auto& entry : saved) {
        if (entry.second) {
            ::setenv(entry.first.c_str(), entry.second->c_str(), 1);
        } else {
            ::unsetenv(entry.first.c_str());
        }
    }
}
