/*
 * Turns the names given by a device lister into numbered items for the program. Each getter asks
 * the lister afresh, passes the names through one shared numbering step, stores the result in its
 * own member and returns a copy. Camera names are also shortened before they are numbered.
 */
#include "device_enum.h"

#include <string>
#include <utility>

#include <journal/xlog.h>

namespace confkit {

namespace {

// {index, name, decimal text of index} for each name, in order.
std::vector<MediaDeviceItem> numbered(std::vector<std::string> names)
{
    std::vector<MediaDeviceItem> items;
    items.reserve(names.size());
    for (std::string& name : names) {
        MediaDeviceItem item;
        // The size before the push is the item's own position: the third name finds two items, so
        // it gets index 2 and id "2".
        item.index = static_cast<int>(items.size());
        item.name = kelo::devices::toValidUtf8(name);
        item.id = std::to_string(item.index);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

DeviceEnum::DeviceEnum() : DeviceEnum(kelo::devices::createSystemDeviceLister()) {}

// A null lister is accepted: the getters test for it and then return empty lists.
DeviceEnum::DeviceEnum(std::unique_ptr<kelo::devices::IDeviceLister> lister) : m_lister(std::move(lister))
{
    xlog::logi("[%s]: construct.", "DeviceEnum::DeviceEnum");
}

DeviceEnum::~DeviceEnum() = default;

std::vector<MediaDeviceItem> DeviceEnum::getCameraList()
{
    std::vector<std::string> names = m_lister ? m_lister->cameras() : std::vector<std::string>();
    for (std::string& name : names) {
        // Repaired before it is cut, so the cut works on valid UTF-8; the numbering step repairs
        // the name once more.
        name = kelo::devices::cutUtf8(kelo::devices::toValidUtf8(name), kCameraNameMax);
        xlog::logi("[%s]: device name:%s", "DeviceEnum::listCameras", name.c_str());
    }
    m_cameraList = numbered(std::move(names));
    for (const MediaDeviceItem& item : m_cameraList) {
        xlog::logi("[%s]: cameraName = %s", "DeviceEnum::getCameraList", item.name.c_str());
    }
    // Returned as a copy, so a later call that replaces the member leaves the caller's list alone.
    return m_cameraList;
}

std::vector<MediaDeviceItem> DeviceEnum::getMicrophoneList()
{
    m_micList = numbered(m_lister ? m_lister->microphones() : std::vector<std::string>());
    xlog::logi("[%s]: m_micList.size=%d", "DeviceEnum::getMicrophoneList", static_cast<int>(m_micList.size()));
    for (const MediaDeviceItem& item : m_micList) {
        xlog::logi("[%s]: microphone's friendly name : %s", "DeviceEnum::getMicrophoneList", item.name.c_str());
    }
    return m_micList;
}

std::vector<MediaDeviceItem> DeviceEnum::loudspeakerList()
{
    m_loudspeakerList = numbered(m_lister ? m_lister->loudspeakers() : std::vector<std::string>());
    xlog::logi("[%s]: m_loudspeakerList.size=%d", "DeviceEnum::loudspeakerList",
               static_cast<int>(m_loudspeakerList.size()));
    for (const MediaDeviceItem& item : m_loudspeakerList) {
        xlog::logi("[%s]: speaker's friendly name : %s", "DeviceEnum::loudspeakerList", item.name.c_str());
    }
    return m_loudspeakerList;
}

}  // namespace confkit
