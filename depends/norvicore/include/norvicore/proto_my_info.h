// The process-wide identity record: who and what this client is.
//
// The program fills it at start-up and after login (on its GUI thread, before a meeting starts);
// the libraries read it later. Only the creation in instance() is guarded: a writer and a reader
// of the same text field must not overlap.
//
// The operations collector's settings (host, application key, client ids, secrets) are not part
// of the code. They are read once, when the record is created, from the environment:
//
//   KELO_OPS_INTERNAL_HOST, KELO_OPS_PUBLIC_HOST     collector host of environment 0, of 1 and 2
//                                                    (no host set: getOpsHost gives an empty text)
//   KELO_OPS_APPKEY                                  application key of every environment
//   KELO_OPS_CLIENT_ID_INTERNAL, KELO_OPS_CLIENT_ID_PUBLIC
//   KELO_OPS_SECRET_INTERNAL, KELO_OPS_SECRET_PUBLIC
//
// A variable that is not set falls back to the value the build supplies as the compile
// definition of the same name with a _DEFAULT suffix (e.g. KELO_OPS_APPKEY_DEFAULT), which is
// empty unless the build is given one. No secret lives in the repository.
#pragma once

#include <norvicore/sox.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

// User id, application id and device type, as they travel in media messages (12 bytes).
class TripletUid : public sox::Marshallable {
public:
    TripletUid() = default;
    TripletUid(uint64_t uid, uint16_t appId, uint16_t deviceType)
        : m_uid(uid), m_appId(appId), m_deviceType(deviceType)
    {
    }

    uint64_t uid() const { return m_uid; }
    uint16_t appId() const { return m_appId; }
    uint16_t deviceType() const { return m_deviceType; }

    void marshal(sox::Pack& pack) const override;
    void unmarshal(sox::Unpack& unpack) override;
    void unmarshalHead(sox::Unpack&) override {}

    bool operator==(const TripletUid& other) const
    {
        return m_uid == other.m_uid && m_appId == other.m_appId && m_deviceType == other.m_deviceType;
    }

private:
    uint64_t m_uid = 0;
    uint16_t m_appId = 0;
    uint16_t m_deviceType = 0;
};

// A small user record exported beside the identity record.
class ProtoUInfo {
public:
    ProtoUInfo() = default;
    explicit ProtoUInfo(uint64_t uid) : m_uid(uid) {}
    ProtoUInfo(const ProtoUInfo&) = default;
    ProtoUInfo& operator=(const ProtoUInfo&) = default;

    uint64_t getUid() const { return m_uid; }
    void setUid(uint64_t uid) { m_uid = uid; }
    std::string getNick() const { return m_nick; }
    void setNick(const std::string& nick) { m_nick = nick; }
    std::string getNickPinYin() const { return m_nickPinYin; }
    void setNickPinYin(const std::string& nickPinYin) { m_nickPinYin = nickPinYin; }
    std::string getRemark() const { return m_remark; }
    void setRemark(const std::string& remark) { m_remark = remark; }

private:
    uint64_t m_uid = 0;
    std::string m_nick;
    std::string m_nickPinYin;
    std::string m_remark;
};

class ProtoMyInfo {
public:
    // The record; the first call creates it. Concurrent first calls create one record.
    static ProtoMyInfo* instance();
    // Deletes the record; a later instance() creates a fresh one. No other thread may use it.
    static void release();

    uint64_t getUid() const { return m_uid; }
    void setUid(uint64_t uid) { m_uid = uid; }
    uint64_t getSid() const { return m_sid; }
    void setSid(uint64_t sid) { m_sid = sid; }
    uint16_t getRole() const { return static_cast<uint16_t>(m_role); }
    void setRole(uint16_t role) { m_role = role; }
    uint16_t getAppid() const { return m_appId; }
    void setAppid(uint16_t appId) { m_appId = appId; }
    uint64_t getServerStamp() const { return m_serverStamp; }
    void setServerStamp(uint64_t stamp) { m_serverStamp = stamp; }
    uint8_t getDeviceType() const { return m_deviceType; }
    void setDeviceType(uint8_t deviceType) { m_deviceType = deviceType; }
    bool getIsRejoin() const { return m_rejoin; }
    void setRejoin(bool rejoin) { m_rejoin = rejoin; }

    std::string getPassport() const { return m_passport; }
    void setPassport(std::string passport) { m_passport = std::move(passport); }
    std::string getPassword() const { return m_password; }
    void setPassword(std::string password) { m_password = std::move(password); }
    std::string getNickname() const { return m_nickname; }
    void setNickname(std::string nickname) { m_nickname = std::move(nickname); }
    std::string getVRoomPwd() const { return m_vroomPwd; }
    void setVRoomPwd(std::string pwd) { m_vroomPwd = std::move(pwd); }
    std::string getAccessToken() const { return m_accessToken; }
    void setAccessToken(std::string token) { m_accessToken = std::move(token); }
    std::string getLoginToken() const { return m_loginToken; }
    void setLoginToken(std::string token) { m_loginToken = std::move(token); }
    std::string getDeviceModel() const { return m_deviceModel; }
    void setDeviceModel(std::string model) { m_deviceModel = std::move(model); }
    std::string getSystemVersion() const { return m_systemVersion; }
    void setSystemVersion(std::string version) { m_systemVersion = std::move(version); }
    uint32_t getSystemSDKVersion() const { return m_systemSdkVersion; }
    void setSystemSDKVersion(uint32_t version) { m_systemSdkVersion = version; }
    std::string getScreenResolution() const { return m_screenResolution; }
    void setScreenResolution(std::string resolution) { m_screenResolution = std::move(resolution); }
    uint16_t getMeetingType() const { return m_meetingType; }
    void setMeetingType(uint16_t type) { m_meetingType = type; }
    std::string getPersonName() const { return m_personName; }
    void setPersonName(std::string name) { m_personName = std::move(name); }
    uint16_t getOSType() const { return m_osType; }
    void setOSType(uint16_t type) { m_osType = type; }
    std::string getAppVersionName() const { return m_appVersionName; }
    void setAppVersionName(std::string name) { m_appVersionName = std::move(name); }
    std::string getMTKVersionName() const { return m_mtkVersionName; }
    void setMTKVersionName(std::string name) { m_mtkVersionName = std::move(name); }
    std::string getTonecleanSaveAudioPath() const { return m_tonecleanSaveAudioPath; }
    void setTonecleanSaveAudioPath(std::string path) { m_tonecleanSaveAudioPath = std::move(path); }
    const std::string& getAssistInfo() const { return m_assistInfo; }
    void setAssistInfo(const std::string& info) { m_assistInfo = info; }
    void clearAssistInfo() { m_assistInfo.clear(); }
    uint32_t getEnv() const { return m_env; }
    void setEnv(uint32_t env) { m_env = env; }
    uint32_t getCameraDirection() const { return m_cameraDirection; }
    void setCameraDirection(uint32_t direction) { m_cameraDirection = direction; }
    uint32_t getCameraStatus() const { return m_cameraStatus; }
    void setCameraStatus(uint32_t status) { m_cameraStatus = status; }
    uint32_t getSoundStatus() const { return m_soundStatus; }
    void setSoundStatus(uint32_t status) { m_soundStatus = status; }
    uint32_t getMicrophoneStatus() const { return m_microphoneStatus; }
    void setMicrophoneStatus(uint32_t status) { m_microphoneStatus = status; }
    std::string getCookie() const { return m_cookie; }
    void setCookie(std::string cookie) { m_cookie = std::move(cookie); }
    uint32_t getTenantId() const { return m_tenantId; }
    void setTenantId(uint32_t tenantId) { m_tenantId = tenantId; }
    std::string getClientVersion() const { return m_clientVersion; }
    void setClientVersion(std::string version) { m_clientVersion = std::move(version); }
    std::string getDeviceId() const { return m_deviceId; }
    void setDeviceId(std::string deviceId) { m_deviceId = std::move(deviceId); }
    uint64_t getMeetingId() const { return m_meetingId; }
    void setMeetingId(uint64_t meetingId) { m_meetingId = meetingId; }
    uint64_t getLastMeetingId() const { return m_lastMeetingId; }
    void setLastMeetingId(uint64_t meetingId) { m_lastMeetingId = meetingId; }

    const TripletUid getTripletUid() const { return TripletUid(m_uid, m_appId, m_deviceType); }

    // Operations collector settings of the current environment: 0 is the internal one, 1 and 2
    // the public one; any other environment has none (empty texts).
    std::string getOpsHost() const;
    std::string getOpsWebAppkey() const;
    std::string getOpsWebClientId() const;
    std::string getOpsWebSecret() const;

private:
    struct OpsSettings {
        std::string internalHost;
        std::string publicHost;
        std::string appKey;
        std::string clientIdInternal;
        std::string clientIdPublic;
        std::string secretInternal;
        std::string secretPublic;
    };

    ProtoMyInfo();
    ~ProtoMyInfo() = default;
    ProtoMyInfo(const ProtoMyInfo&) = delete;
    ProtoMyInfo& operator=(const ProtoMyInfo&) = delete;

    // 0 internal, 1 public, -1 none.
    int opsEnvironment() const;

    static std::atomic<ProtoMyInfo*> m_pInstance;

    uint64_t m_uid = 0;
    uint64_t m_sid = 0;
    uint32_t m_role = 0;
    uint16_t m_appId = 1;
    uint64_t m_serverStamp = 0;
    uint8_t m_deviceType = 1;
    bool m_rejoin = false;
    std::string m_passport;
    std::string m_password;
    std::string m_nickname;
    std::string m_vroomPwd;
    std::string m_accessToken;
    std::string m_loginToken;
    std::string m_deviceModel;
    std::string m_systemVersion;
    uint32_t m_systemSdkVersion = 0;
    std::string m_screenResolution;
    uint16_t m_meetingType = 0;
    std::string m_personName;
    uint16_t m_osType = 0;
    std::string m_appVersionName;
    std::string m_mtkVersionName;
    std::string m_tonecleanSaveAudioPath;
    std::string m_assistInfo;
    uint32_t m_env = 0;
    uint32_t m_cameraDirection = 0;
    uint32_t m_cameraStatus = 0;
    uint32_t m_soundStatus = 0;
    uint32_t m_microphoneStatus = 0;
    std::string m_cookie;
    uint32_t m_tenantId = 0;
    std::string m_clientVersion;
    std::string m_deviceId;
    uint64_t m_meetingId = 0;
    uint64_t m_lastMeetingId = 0;
    OpsSettings m_ops;
};
