#include <devicelist/device_list.h>

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelo {
namespace devices {

namespace {

// N of "videoN" (digits only, no sign, at most 6 of them), or -1.
int videoNodeNumber(const char* name)
{
    static const char kPrefix[] = "video";
    const std::size_t prefix = sizeof(kPrefix) - 1;
    if (std::strncmp(name, kPrefix, prefix) != 0) {
        return -1;
    }
    const char* digits = name + prefix;
    const std::size_t count = std::strlen(digits);
    // Six digits keep the value at 999999 or below, so the int arithmetic further down cannot
    // overflow.
    if (count == 0 || count > 6) {
        return -1;
    }
    int number = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            return -1;
        }
        number = number * 10 + (digits[i] - '0');
    }
    return number;
}

// ALSA's hint text, freed by the destructor.
class HintText {
public:
    // ALSA returns a heap string the caller owns, or null when the hint lacks the key. free
    // accepts null, so the destructor needs no check.
    HintText(const void* hint, const char* key) : m_text(snd_device_name_get_hint(hint, key)) {}
    ~HintText() { std::free(m_text); }
    // A copy would free the same text twice.
    HintText(const HintText&) = delete;
    HintText& operator=(const HintText&) = delete;
    const char* get() const { return m_text; }

private:
    char* m_text;
};

std::vector<std::string> alsaNames(bool capture)
{
    std::vector<std::string> names;
    for (PcmDevice& device : listAlsaPcmDevices(capture)) {
        names.push_back(std::move(device.name));
    }
    return names;
}

std::vector<std::string> audioNames(const DeviceChoice& choice, bool capture)
{
    switch (choice.audio) {
    case DeviceChoice::Audio::Null:
        return {nullAudioDeviceName(capture)};
    case DeviceChoice::Audio::File:
        // The direction picks the path: microphones are named after audioIn, loudspeakers after
        // audioOut.
        return {fileAudioDeviceName(capture, capture ? choice.audioIn : choice.audioOut)};
    default:
        return alsaNames(capture);
    }
}

std::vector<std::string> cameraNames(const DeviceChoice& choice)
{
    if (choice.syntheticCamera) {
        std::vector<std::string> names;
        // A DeviceChoice can also be filled by hand, so the count is clamped here too: 0 lists one
        // camera, 9 lists four.
        for (int i = 0; i < std::max(1, std::min(choice.syntheticCameras, kMaxSyntheticCameras)); ++i) {
            names.push_back(syntheticCameraName(i));
        }
        return names;
    }
    std::vector<std::string> names;
    // Node numbers are dropped here, and only the position counts: with video0 and video2 listed,
    // video2 has index 1.
    for (V4l2Camera& camera : listV4l2Cameras()) {
        names.push_back(std::move(camera.name));
    }
    return names;
}

// The devices of one choice.
class ChoiceLister : public IDeviceLister {
public:
    explicit ChoiceLister(DeviceChoice choice) : m_choice(std::move(choice)) {}
    std::vector<std::string> cameras() override { return cameraNames(m_choice); }
    std::vector<std::string> microphones() override { return audioNames(m_choice, true); }
    std::vector<std::string> loudspeakers() override { return audioNames(m_choice, false); }

private:
    const DeviceChoice m_choice;
};

// The devices of the process's settings as they are at each listing.
class SystemDeviceLister : public IDeviceLister {
public:
    // Three separate reads of the environment: lists fetched before and after a change of settings
    // can belong to different choices.
    std::vector<std::string> cameras() override { return cameraNames(deviceChoiceFromEnvironment()); }
    std::vector<std::string> microphones() override { return audioNames(deviceChoiceFromEnvironment(), true); }
    std::vector<std::string> loudspeakers() override { return audioNames(deviceChoiceFromEnvironment(), false); }
};

const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    // Unset and empty become the same to the callers, which can then compare without a null check.
    return value != nullptr ? value : "";
}

}  // namespace

std::unique_ptr<IDeviceLister> createSystemDeviceLister() { return std::make_unique<SystemDeviceLister>(); }

std::unique_ptr<IDeviceLister> createDeviceLister(const DeviceChoice& choice)
{
    return std::make_unique<ChoiceLister>(choice);
}

bool machineHasSoundCard()
{
    int card = -1;
    // With no card, the call still succeeds but leaves card at -1, so both conditions are needed.
    return snd_card_next(&card) == 0 && card >= 0;
}

DeviceChoice deviceChoiceFromEnvironment()
{
    DeviceChoice choice;
    choice.syntheticCamera = std::strcmp(setting("KELO_CAMERA_SOURCE"), "synthetic") == 0;
    const char* cameras = setting("KELO_SYNTHETIC_CAMERAS");
    // One digit from '1' to '4' and nothing after it: "3" gives 3, while "12" and "5" keep the
    // default of 1. An empty setting fails on cameras[0], so cameras[1] is not read past its end.
    if (cameras[0] >= '1' && cameras[0] <= '0' + kMaxSyntheticCameras && cameras[1] == '\0') {
        choice.syntheticCameras = cameras[0] - '0';
    }
    const std::string audio = setting("KELO_AUDIO_DEVICE");
    if (audio == "alsa") {
        choice.audio = DeviceChoice::Audio::SoundCard;
    } else if (audio == "null") {
        choice.audio = DeviceChoice::Audio::Null;
    } else if (audio == "file") {
        choice.audio = DeviceChoice::Audio::File;
        choice.audioIn = setting("KELO_AUDIO_IN");
        choice.audioOut = setting("KELO_AUDIO_OUT");
    } else {
        // The machine is probed only when the setting does not decide, which includes unknown
        // words such as "pulse".
        choice.audio = machineHasSoundCard() ? DeviceChoice::Audio::SoundCard : DeviceChoice::Audio::Null;
    }
    return choice;
}

std::string syntheticCameraName() { return "Synthetic camera (test pattern)"; }

std::string syntheticCameraName(int index)
{
    // Shown numbers start at 1, so index 1 is "Synthetic camera 2". A negative index gets the
    // first camera's name.
    return index <= 0 ? syntheticCameraName() : "Synthetic camera " + std::to_string(index + 1) + " (test pattern)";
}

std::string nullAudioDeviceName(bool capture)
{
    return capture ? "No sound card: silent microphone" : "No sound card: sound not played";
}

std::string fileAudioDeviceName(bool capture, const std::string& path)
{
    if (path.empty()) {
        return capture ? "WAV file: silence" : "WAV file: sound not kept";
    }
    const std::string::size_type slash = path.find_last_of('/');
    // "/tmp/x/tone.wav" becomes "tone.wav"; "dir/" has nothing after its slash and is shown whole.
    // The repair comes before the cut below, because cutUtf8 relies on valid UTF-8.
    std::string file = toValidUtf8(slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1));
    // A name is one line.
    std::replace(file.begin(), file.end(), '\n', ' ');
    std::replace(file.begin(), file.end(), '\r', ' ');
    return "WAV file: " + cutUtf8(file, 120);
}

bool queryV4l2Caps(const std::string& path, CameraCaps& caps)
{
    // O_CLOEXEC keeps the descriptor out of programs this process starts meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    v4l2_capability cap;
    std::memset(&cap, 0, sizeof(cap));
    int rc;
    // A signal may interrupt the call, so EINTR tries again. The descriptor is closed before rc is
    // judged, which releases it on both outcomes.
    do {
        rc = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    } while (rc < 0 && errno == EINTR);
    ::close(fd);
    if (rc < 0) {
        return false;
    }
    // caps is written only from here on, so a failed query leaves the caller's values untouched.
    caps.capabilities = cap.capabilities;
    caps.deviceCaps = cap.device_caps;
    // The field need not end in a zero byte.
    const char* card = reinterpret_cast<const char*>(cap.card);
    caps.card.assign(card, strnlen(card, sizeof(cap.card)));
    return true;
}

bool isVideoCaptureNode(const CameraCaps& caps)
{
    // A device with several nodes reports the union of their abilities in capabilities. Without
    // this choice, a webcam's metadata node would be listed as a second camera.
    const uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.deviceCaps : caps.capabilities;
    return (own & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

std::vector<V4l2Camera> listV4l2Cameras(const std::string& dir, const CameraQuery& query)
{
    std::vector<V4l2Camera> nodes;
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) {
        return nodes;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const int number = videoNodeNumber(entry->d_name);
        if (number >= 0) {
            V4l2Camera node;
            node.number = number;
            node.path = dir + "/" + entry->d_name;
            nodes.push_back(std::move(node));
        }
    }
    ::closedir(folder);
    // readdir gives no useful order. Comparing numbers puts video2 before video10, which comparing
    // text would reverse.
    std::sort(nodes.begin(), nodes.end(),
              [](const V4l2Camera& a, const V4l2Camera& b) { return a.number < b.number; });

    std::vector<V4l2Camera> cameras;
    for (V4l2Camera& node : nodes) {
        CameraCaps caps;
        // Calling an empty std::function throws, so it is tested first; without a query the list
        // is empty.
        if (!query || !query(node.path, caps) || !isVideoCaptureNode(caps)) {
            continue;
        }
        node.name = toValidUtf8(caps.card);
        if (node.name.empty()) {
            continue;
        }
        cameras.push_back(std::move(node));
    }
    return cameras;
}

std::vector<PcmDevice> listAlsaPcmDevices(bool capture)
{
    std::vector<PcmDevice> devices;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) != 0 || hints == nullptr) {
        return devices;
    }
    const char* wanted = capture ? "Input" : "Output";
    // A null pointer ends the hint array.
    for (void** hint = hints; *hint != nullptr; ++hint) {
        HintText name(*hint, "NAME");
        HintText desc(*hint, "DESC");
        HintText ioid(*hint, "IOID");
        // No IOID: the device goes both ways.
        const bool direction = ioid.get() == nullptr || std::strcmp(ioid.get(), wanted) == 0;
        // The null test has to come before the strcmp on the same name.
        if (name.get() == nullptr || !direction || std::strcmp(name.get(), "null") == 0) {
            continue;
        }
        PcmDevice device;
        device.id = name.get();
        // Without a description the ALSA name is shown instead. Descriptions can span lines, hence
        // the newline replacement that follows.
        std::string text = toValidUtf8(desc.get() != nullptr ? desc.get() : name.get());
        std::replace(text.begin(), text.end(), '\n', ' ');
        device.name = std::move(text);
        devices.push_back(std::move(device));
    }
    // The texts were separate copies, so the array can be freed once the loop is done.
    snd_device_name_free_hint(hints);
    return devices;
}

std::string toValidUtf8(const std::string& bytes)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        // A length of 0 marks a byte that cannot start a sequence: a stray continuation, 0xC0,
        // 0xC1, or anything above 0xF4.
        std::size_t length = 0;
        uint32_t min = 0;
        uint32_t cp = 0;
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, min = 0x80, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            // min is the lowest code point that needs this many bytes. E2 82 AC starts with cp
            // 0x02, grows to 0x82 and then 0x20AC, which is above 0x800 and so not overlong.
            length = 3, min = 0x800, cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, min = 0x10000, cp = lead & 0x07;
        }
        bool valid = length != 0 && i + length <= n;
        std::size_t used = 1;
        if (length != 0) {
            // Consume the continuation bytes that are there, so a cut sequence is one replacement.
            for (used = 1; used < length && i + used < n && (s[i + used] & 0xC0) == 0x80; ++used) {
                cp = (cp << 6) | (s[i + used] & 0x3F);
            }
            // E0 80 AF decodes to 0x2F, below min; ED A0 80 to the surrogate 0xD800; F4 90 80 80
            // to 0x110000, beyond the limit.
            valid = used == length && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(bytes, i, length);
        } else {
            out.append(kReplacement);
        }
        // used is at least 1, so the loop moves on even after a bad lead byte. In E2 82 'x' it is
        // 2, and 'x' is then read on its own.
        i += used;
    }
    return out;
}

std::string cutUtf8(const std::string& text, std::size_t maxCodePoints)
{
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only bytes that are not continuations start a code point. The limit is tested at the
        // start of the next one, so the cut falls between characters: C3 A9 E2 82 AC 'x' with a
        // limit of 2 is cut at byte 5.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (points == maxCodePoints) {
                return text.substr(0, i);
            }
            ++points;
        }
    }
    return text;
}

}  // namespace devices
}  // namespace kelo
