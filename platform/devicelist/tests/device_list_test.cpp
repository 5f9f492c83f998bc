// Device lists: V4L2 capture nodes by number with their names made valid UTF-8 (over a folder of
// stand-in nodes and a scripted capability query), real queries on nodes that are no devices,
// the UTF-8 repair and cut, and the machine's own lists, whatever it has.
#include <devicelist/device_list.h>

#include <linux/videodev2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace kelo::devices;

namespace {

// A directory of its own for one test, removed with its contents when the object goes out of
// scope, also when an ASSERT ends the test early.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/devicelist-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    // The temporary stream is closed at the end of the statement, so the file is complete when
    // touch returns.
    void touch(const std::string& name) const { std::ofstream(path + "/" + name) << "x"; }
    std::string path;
};

}  // namespace

TEST(V4l2Cameras, CaptureNodesInNumberOrderWithUtf8Names)
{
    TempDir dir;
    // The files are created out of number order, so an ordered result cannot come from the order
    // of creation. The last five must fail on their names alone: no digits, nothing after the
    // prefix, a sign, another prefix, seven digits.
    for (const char* name : {"video10", "video2", "video0", "video1", "video3", "video4", "video5", "videoX",
                             "video", "video-1", "media0", "video1234567"}) {
        dir.touch(name);
    }
    const uint32_t capture = V4L2_CAP_VIDEO_CAPTURE;
    const uint32_t deviceCaps = V4L2_CAP_DEVICE_CAPS;
    // Per node: query answer, capabilities, own node's capabilities, name.
    struct Node {
        bool answers;
        uint32_t capabilities;
        uint32_t device;
        std::string card;
    };
    // video1 is the case that needs the per-node capabilities: the device as a whole captures, the
    // node itself does not. The literal in video10 is split because the 'e' of "era" would
    // otherwise be read as part of the hex escape.
    const std::map<std::string, Node> nodes = {
        {"video0", {true, capture | deviceCaps, capture, "Integrated Camera"}},
        {"video1", {true, capture | deviceCaps, V4L2_CAP_META_CAPTURE, "Integrated Camera"}},  // metadata
        {"video2", {true, capture, 0, "Old driver \xC3\xA9"}},                  // no per-node caps
        {"video3", {true, V4L2_CAP_VIDEO_OUTPUT, 0, "Output only"}},
        {"video4", {false, capture, 0, "Cannot open"}},
        {"video5", {true, capture, 0, ""}},                                     // no name
        {"video10", {true, V4L2_CAP_VIDEO_CAPTURE_MPLANE, 0, "Kam\xFF" "era"}},  // invalid byte
    };
    std::vector<std::string> asked;
    // The name is recorded before the lookup, so nodes that refuse to answer show up in asked as
    // well.
    const CameraQuery query = [&](const std::string& path, CameraCaps& caps) {
        const std::string name = path.substr(path.rfind('/') + 1);
        asked.push_back(name);
        const auto it = nodes.find(name);
        if (it == nodes.end() || !it->second.answers) return false;
        caps.capabilities = it->second.capabilities;
        caps.deviceCaps = it->second.device;
        caps.card = it->second.card;
        return true;
    };
    const std::vector<V4l2Camera> cameras = listV4l2Cameras(dir.path, query);
    // Shows that filtering by name and sorting happen before the first query: no rejected name was
    // asked for, and video10 comes last rather than after video1.
    EXPECT_EQ(asked, (std::vector<std::string>{"video0", "video1", "video2", "video3", "video4", "video5",
                                               "video10"}));
    // Left are 0, 2 and 10. video1 and video3 do not capture, video4 does not answer and video5
    // has no name. The check is an ASSERT because the lines below index into the list.
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0].number, 0);
    EXPECT_EQ(cameras[0].name, "Integrated Camera");
    EXPECT_EQ(cameras[0].path, dir.path + "/video0");
    EXPECT_EQ(cameras[1].number, 2);
    EXPECT_EQ(cameras[1].name, "Old driver \xC3\xA9");
    // The third entry has index 2 but node number 10; the two agree only while no number is left
    // out.
    EXPECT_EQ(cameras[2].number, 10);
    EXPECT_EQ(cameras[2].name, "Kam\xEF\xBF\xBD" "era");
}

TEST(V4l2Cameras, NoFolderOrNodesThatAreNoDevicesGiveAnEmptyList)
{
    // A folder that cannot be opened gives the same result as one without nodes.
    EXPECT_TRUE(listV4l2Cameras("/nonexistent-devicelist-folder").empty());
    TempDir dir;
    dir.touch("video0");  // a plain file: the capability query fails
    // No query is passed, so the default one runs and makes a real capability request on the plain
    // file.
    EXPECT_TRUE(listV4l2Cameras(dir.path).empty());
    CameraCaps caps;
    // The plain file and /dev/null can be opened but do not answer the capability request; the
    // missing path already fails at open.
    EXPECT_FALSE(queryV4l2Caps(dir.path + "/video0", caps));
    EXPECT_FALSE(queryV4l2Caps("/dev/null", caps));
    EXPECT_FALSE(queryV4l2Caps(dir.path + "/missing", caps));
}

TEST(Utf8Text, InvalidSequencesBecomeReplacementCharacters)
{
    const std::string r = "\xEF\xBF\xBD";
    // Pairs of input and expected output. The number of replacements matters: C0 AF gives two,
    // because C0 is refused as a lead and AF is then judged alone, while E0 80 AF gives one,
    // because E0 is accepted as a lead and takes both continuations with it. The last pair is
    // built with a length so that the zero byte stays inside the string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5"},  // 2-, 3-, 4-byte
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong lead, stray continuation
        {"\xE0\x80\xAF", r},                  // overlong 3-byte form
        {"\xED\xA0\x80", r},                  // a surrogate
        {"\xF4\x90\x80\x80", r},              // beyond U+10FFFF
        {"ab\xE2\x82", "ab" + r},             // cut at the end
        {"\xE2\x82" "x", r + "x"},            // cut in the middle
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toValidUtf8(c.first), c.second) << c.first;
    }
}

TEST(Utf8Text, CutKeepsWholeCodePoints)
{
    EXPECT_EQ(cutUtf8("abc", 2), "ab");
    EXPECT_EQ(cutUtf8("abc", 3), "abc");
    // A limit beyond the end returns the text unchanged.
    EXPECT_EQ(cutUtf8("abc", 10), "abc");
    // Two code points are five bytes here, 2 and 3, and the 'x' that would be the third is
    // dropped. A count of bytes would have split the first character from the second.
    EXPECT_EQ(cutUtf8("\xC3\xA9\xE2\x82\xAC" "x", 2), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(cutUtf8("\xF0\x9F\x8E\xA5z", 1), "\xF0\x9F\x8E\xA5");
    // With a limit of 0 the cut comes at the first byte.
    EXPECT_EQ(cutUtf8("abc", 0), "");
}

TEST(SystemDeviceLister, ListsWhateverTheMachineHasWithValidNames)
{
    // A build machine usually has no camera and no sound card: the lists then hold what the
    // settings put in their place.
    std::unique_ptr<IDeviceLister> lister = createSystemDeviceLister();
    // What the lists hold depends on the machine, so only properties of the names are checked, and
    // an empty list passes.
    for (const std::vector<std::string>& list : {lister->cameras(), lister->microphones(), lister->loudspeakers()}) {
        for (const std::string& name : list) {
            EXPECT_FALSE(name.empty());
            // The repair leaves valid text as it is, so an unchanged name is one that was valid
            // already.
            EXPECT_EQ(toValidUtf8(name), name);
            EXPECT_EQ(name.find('\n'), std::string::npos);
        }
    }
    // The settings stay the same during this test, so a choice read once and a choice read at each
    // listing must lead to equal lists.
    std::unique_ptr<IDeviceLister> chosen = createDeviceLister(deviceChoiceFromEnvironment());
    EXPECT_EQ(lister->cameras(), chosen->cameras());
    EXPECT_EQ(lister->microphones(), chosen->microphones());
    EXPECT_EQ(lister->loudspeakers(), chosen->loudspeakers());
    // The loop does nothing where ALSA reports no capture devices.
    for (const PcmDevice& device : listAlsaPcmDevices(true)) {
        EXPECT_FALSE(device.id.empty());
        EXPECT_NE(device.id, "null");
    }
}

namespace {

// Sets the device settings for a test and puts back what was there before.
class DeviceSettings {
public:
    DeviceSettings()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // A null pointer records that the variable was unset, which differs from set but empty
            // when it is put back. The value is copied, since the text getenv points to may not
            // outlive a change to the variable.
            m_saved.emplace_back(name, value != nullptr ? std::make_unique<std::string>(value) : nullptr);
            ::unsetenv(name);
        }
    }
    // Runs however the test ends, so a failure does not leave its settings to the tests that
    // follow.
    ~DeviceSettings()
    {
        for (const auto& saved : m_saved) {
            if (saved.second) {
                ::setenv(saved.first, saved.second->c_str(), 1);
            } else {
                ::unsetenv(saved.first);
            }
        }
    }
    void set(const char* name, const char* value) const
    {
        // Null leaves the variable as it is, which after the constructor means unset; the case
        // tables use nullptr that way. It does not clear a value set earlier on the same object.
        if (value != nullptr) {
            ::setenv(name, value, 1);
        }
    }

private:
    // A variable that deviceChoiceFromEnvironment reads has to be listed here. Otherwise a value
    // from the surrounding environment would reach the tests, and one set by a test would stay
    // behind.
    static constexpr const char* kNames[] = {"KELO_CAMERA_SOURCE", "KELO_AUDIO_DEVICE", "KELO_AUDIO_IN",
                                             "KELO_AUDIO_OUT", "KELO_SYNTHETIC_CAMERAS"};
    std::vector<std::pair<const char*, std::unique_ptr<std::string>>> m_saved;
};

}  // namespace

TEST(DeviceChoice, StandInDevicesAreListedUnderReadableNames)
{
    // The stand-ins replace the machine's devices: one each, the index the capture library and
    // the audio engine open them at.
    struct Case {
        const char* what;
        DeviceChoice choice;
        std::vector<std::string> microphones;
        std::vector<std::string> loudspeakers;
    };
    // Turns the synthetic camera on in each case, which is why the loop below can expect the same
    // single camera throughout.
    const auto choice = [](DeviceChoice::Audio audio, std::string in, std::string out) {
        DeviceChoice c;
        c.syntheticCamera = true;
        c.audio = audio;
        c.audioIn = std::move(in);
        c.audioOut = std::move(out);
        return c;
    };
    // In the case with bad bytes, neither FF nor FE can start a sequence, so each becomes its own
    // replacement, and the line break in the other path becomes a space. "dir/" has no file name
    // after the slash and is shown as given.
    const std::vector<Case> cases = {
        {"null", choice(DeviceChoice::Audio::Null, "", ""), {"No sound card: silent microphone"},
         {"No sound card: sound not played"}},
        {"file with both paths", choice(DeviceChoice::Audio::File, "/tmp/x/tone.wav", "/home/u/heard.wav"),
         {"WAV file: tone.wav"}, {"WAV file: heard.wav"}},
        {"file without paths", choice(DeviceChoice::Audio::File, "", ""), {"WAV file: silence"},
         {"WAV file: sound not kept"}},
        {"file names that are no UTF-8 or span lines",
         choice(DeviceChoice::Audio::File, "/tmp/t\xff\xfe.wav", "/tmp/a\nb.wav"),
         {"WAV file: t\xEF\xBF\xBD\xEF\xBF\xBD.wav"}, {"WAV file: a b.wav"}},
        {"a bare file name", choice(DeviceChoice::Audio::File, "in.wav", "dir/"), {"WAV file: in.wav"},
         {"WAV file: dir/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<IDeviceLister> lister = createDeviceLister(c.choice);
        EXPECT_EQ(lister->cameras(), std::vector<std::string>{"Synthetic camera (test pattern)"});
        EXPECT_EQ(lister->microphones(), c.microphones);
        EXPECT_EQ(lister->loudspeakers(), c.loudspeakers);
    }
    // Without stand-ins: the machine's own devices.
    DeviceChoice machine;
    // syntheticCamera keeps its default of false, so both the sound devices and the cameras come
    // from the machine.
    machine.audio = DeviceChoice::Audio::SoundCard;
    std::unique_ptr<IDeviceLister> lister = createDeviceLister(machine);
    std::vector<std::string> alsa;
    for (const PcmDevice& device : listAlsaPcmDevices(false)) {
        alsa.push_back(device.name);
    }
    // The expected names come from the lower-level listing, as the test cannot know what the
    // machine has. Order counts too, since a position is an index.
    EXPECT_EQ(lister->loudspeakers(), alsa);
    EXPECT_EQ(lister->cameras().size(), listV4l2Cameras().size());
}

TEST(DeviceChoice, ReadFromTheSettingsAtEachListing)
{
    struct Case {
        const char* camera;
        const char* audio;
        const char* in;
        const char* out;
        bool synthetic;
        DeviceChoice::Audio kind;
    };
    // Found with the same probe the code uses, so the cases without a decisive setting hold with
    // or without a sound card.
    const DeviceChoice::Audio machine =
        machineHasSoundCard() ? DeviceChoice::Audio::SoundCard : DeviceChoice::Audio::Null;
    // Values are matched exactly: "Synthetic" with a capital and "opencv" both leave the machine's
    // cameras, and "pulse" is treated like no setting.
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, nullptr, false, machine},
        {"synthetic", "null", nullptr, nullptr, true, DeviceChoice::Audio::Null},
        {"opencv", "alsa", nullptr, nullptr, false, DeviceChoice::Audio::SoundCard},
        {"Synthetic", "file", "/tmp/in.wav", "/tmp/out.wav", false, DeviceChoice::Audio::File},
        {"synthetic", "pulse", nullptr, nullptr, true, machine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.camera ? c.camera : "-") + " " + (c.audio ? c.audio : "-"));
        // Built anew for each case, so the paths set by the "file" case are gone before the next
        // one runs.
        DeviceSettings settings;
        settings.set("KELO_CAMERA_SOURCE", c.camera);
        settings.set("KELO_AUDIO_DEVICE", c.audio);
        settings.set("KELO_AUDIO_IN", c.in);
        settings.set("KELO_AUDIO_OUT", c.out);
        const DeviceChoice choice = deviceChoiceFromEnvironment();
        EXPECT_EQ(choice.syntheticCamera, c.synthetic);
        EXPECT_EQ(choice.audio, c.kind);
        // Paths are taken over only in file mode; for the other kinds they must stay empty.
        EXPECT_EQ(choice.audioIn, c.kind == DeviceChoice::Audio::File ? c.in : "");
        EXPECT_EQ(choice.audioOut, c.kind == DeviceChoice::Audio::File ? c.out : "");
    }
    // One lister follows the settings as they change.
    DeviceSettings settings;
    // Created before the settings are made, so the names below can only come from reading them at
    // listing time.
    std::unique_ptr<IDeviceLister> lister = createSystemDeviceLister();
    settings.set("KELO_CAMERA_SOURCE", "synthetic");
    settings.set("KELO_AUDIO_DEVICE", "null");
    EXPECT_EQ(lister->cameras(), std::vector<std::string>{syntheticCameraName()});
    EXPECT_EQ(lister->microphones(), std::vector<std::string>{nullAudioDeviceName(true)});
    // The same lister has to switch from the null device to the file device without being created
    // again.
    settings.set("KELO_AUDIO_DEVICE", "file");
    settings.set("KELO_AUDIO_OUT", "/tmp/heard.wav");
    EXPECT_EQ(lister->loudspeakers(), std::vector<std::string>{"WAV file: heard.wav"});
}

TEST(DeviceChoice, SeveralSyntheticCamerasEachUnderItsOwnName)
{
    // The count is read strictly: 1 to 4, anything else lists the one camera.
    struct Case {
        const char* setting;
        std::vector<std::string> names;
    };
    const std::string first = syntheticCameraName();
    // "12" and "2x" start with an accepted digit and fail on the second character; "0", "5" and
    // "-2" fail on the first. The empty string has to give the same result as an unset variable.
    const std::vector<Case> cases = {
        {nullptr, {first}},
        {"2", {first, "Synthetic camera 2 (test pattern)"}},
        {"4", {first, syntheticCameraName(1), syntheticCameraName(2), "Synthetic camera 4 (test pattern)"}},
        {"0", {first}},
        {"5", {first}},
        {"12", {first}},
        {"-2", {first}},
        {"2x", {first}},
        {"", {first}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        DeviceSettings settings;
        settings.set("KELO_CAMERA_SOURCE", "synthetic");
        settings.set("KELO_SYNTHETIC_CAMERAS", c.setting);
        // A new lister for each case reads the count from the environment when cameras is called.
        EXPECT_EQ(createSystemDeviceLister()->cameras(), c.names);
    }
    // Without the synthetic camera the setting changes nothing: the machine's cameras.
    DeviceSettings settings;
    settings.set("KELO_SYNTHETIC_CAMERAS", "3");
    // Only the sizes are compared, so the check also holds on a machine without cameras, where
    // both are 0.
    EXPECT_EQ(createSystemDeviceLister()->cameras().size(), listV4l2Cameras().size());
}
