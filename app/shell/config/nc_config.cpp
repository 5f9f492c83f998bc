#include "shell/config/nc_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTextCodec>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <secretstore/secret_store.h>

#include "shell/config/secret_service_store.h"
#include "shell/widgets/constants.h"

namespace {

const QString kKeyUserName = QStringLiteral("userName");
const QString kKeyCellphone = QStringLiteral("cellphone");
const QString kKeyPassWord = QStringLiteral("passWord");
const QString kKeyUserCookie = QStringLiteral("userCookie");
const QString kKeyIsAutoLogin = QStringLiteral("isAutoLogin");
const QString kKeyLastAuthType = QStringLiteral("lastAuthType");
const QString kKeyIsFirstRun = QStringLiteral("isFirstRun");
const QString kKeyRecordFilePath = QStringLiteral("recordFilePath");
const QString kKeyRecording = QStringLiteral("recording");
const QString kKeyNeedTipReturnMeeting = QStringLiteral("NeedTipReturnMeeting");
const QString kKeyUserUuid = QStringLiteral("USER_UUID");
const QString kKeyUnjoinedRecordings = QStringLiteral("UnjoinedRecordings");

// The folder a piece path names, as marks compare it.
QString pieceFolder(const QString& piecePath) { return QFileInfo(piecePath).path(); }

// Far above what the program's settings take (a few kilobytes).
constexpr qint64 kMaxSettingsBytes = 1 << 20;

// Why the settings file at path cannot be read as one, or null when it can or is missing. Only a
// regular file of at most kMaxSettingsBytes of UTF-8 text is read: a FIFO would block the start,
// a device or a huge file would fill the memory, and bytes the settings do not understand would
// be dropped at their next write. A symbolic link is no settings file either, whatever it points
// to: the settings would narrow its target to 0600 and rewrite it as theirs; nor is a file with
// more than one name (a hard link), which is as much another file's as the settings'.
const char* unusableSettings(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        return errno == ENOENT ? nullptr : "it cannot be looked at";
    }
    if (S_ISLNK(st.st_mode)) {
        return "it is a link";
    }
    if (!S_ISREG(st.st_mode)) {
        return "it is not a file";
    }
    if (st.st_nlink > 1) {
        return "it has another name";
    }
    if (st.st_size > kMaxSettingsBytes) {
        return "it is too large";
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        return "it cannot be read";
    }
    QByteArray content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || content.size() + n > kMaxSettingsBytes) {
            ::close(fd);
            if (n < 0) {
                return "it cannot be read";
            }
            if (n > 0) {
                return "it is too large";
            }
            break;
        }
        content.append(buffer, static_cast<int>(n));
    }
    if (content.contains('\0')) {
        return "it is not text";
    }
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(content.constData(), content.size(), &state);
    if (state.invalidChars != 0) {
        return "it is not text";
    }
    QSettings probe(path, QSettings::IniFormat);
    probe.setIniCodec("UTF-8");
    return probe.status() == QSettings::FormatError ? "it is not in the settings' format" : nullptr;
}

// Renames the unusable file at path to "<path>.unreadable" (".unreadable.N" when taken), so the
// settings start afresh without destroying what may still be recovered. False when it stays.
bool moveAside(const QString& path, const char* why) {
    const QByteArray native = QFile::encodeName(path);
    for (int n = 0; n < 100; ++n) {
        const QByteArray aside = native + ".unreadable" + (n == 0 ? QByteArray() : "." + QByteArray::number(n));
        struct stat st {};
        if (::lstat(aside.constData(), &st) == 0) {
            continue;
        }
        if (::rename(native.constData(), aside.constData()) != 0) {
            break;
        }
        xlog::logw("[%s]: %s is unusable (%s): kept as %s, the settings start afresh", "NCConfig::openIni",
                   native.constData(), why, aside.constData());
        return true;
    }
    xlog::loge("[%s]: %s is unusable (%s) and could not be moved aside", "NCConfig::openIni", native.constData(), why);
    return false;
}

// A settings file holds the user's data (his phone number, his recordings' state): its folder is
// his alone, and the file is made, or narrowed, to 0600 before the settings write it (they keep
// an existing file's mode). A file that cannot be read as settings is moved aside first. Nothing
// is narrowed or written through a symbolic link or a second name of another file (a hard link):
// either is moved aside as it is.
std::unique_ptr<QSettings> openIni(const QString& path) {
    NCPathManager::makePrivateFolder(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        (st.st_mode & 07777) != 0600) {
        ::chmod(native.constData(), 0600);
    }
    if (const char* why = unusableSettings(path)) {
        moveAside(path, why);
    }
    // Made 0600 in one step, never through a link.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

// The standard location's path cut after its last "/", plus "KELO", made (the user's alone) when
// missing.
QString keloFolderBeside(QStandardPaths::StandardLocation location) {
    QString path = QDir::fromNativeSeparators(QStandardPaths::writableLocation(location));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    path = QDir::cleanPath(path.left(slash + 1) + QStringLiteral("KELO"));
    NCPathManager::makePrivateFolder(path);
    return path;
}

std::string toStd(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

namespace {

std::atomic<NCConfig::Access> g_instanceAccess{NCConfig::Access::Owner};

// A ReadOnly configuration's settings, opened only to be read: the file is neither made, moved,
// nor set to another mode, and the settings object never writes it (it holds no change).
std::unique_ptr<QSettings> openToRead(const QString& path) {
    if (!QFileInfo::exists(path) || unusableSettings(path) != nullptr) {
        return nullptr;
    }
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

} // namespace

NCConfig* NCConfig::getInstance() {
    static NCConfig instance(settingsFilePath(), QStringLiteral(":/config.json"),
                             openProgramSecretStore(NCPathManager::getUserConfigPath() + "/secrets"),
                             g_instanceAccess.load());
    return &instance;
}

void NCConfig::setInstanceAccess(Access access) { g_instanceAccess.store(access); }

QString NCConfig::settingsFilePath() {
    return NCPathManager::getAppDataPath() + QStringLiteral("/config/config.ini");
}

NCConfig::NCConfig(const QString& settingsFile, const QString& buildConfig,
                   std::unique_ptr<secretstore::SecretStore> secrets, QObject* parent)
    : NCConfig(settingsFile, buildConfig, std::move(secrets), Access::Owner, parent) {}

NCConfig::NCConfig(const QString& settingsFile, const QString& buildConfig,
                   std::unique_ptr<secretstore::SecretStore> secrets, Access access, QObject* parent)
    : QObject(parent), m_access(access),
      m_settings(access == Access::Owner ? openIni(settingsFile) : openToRead(settingsFile)),
      m_secrets(std::move(secrets)) {
    loadBuildConfig(buildConfig);
    using namespace kelo::constants;
    m_lastUserId = has(kKeyUserId) ? read(kKeyUserId).toString() : QString();
    m_lastExitNormally = read(kKeyExitNormally, true).toBool();
    m_lastHeartbeat = read(kKeyLastHeartbeatTime, 0).toLongLong();
    m_lastMeetingCode = read(kKeyLastMeetingCode, QString()).toString();
    if (m_access == Access::ReadOnly) {
        xlog::logi("[%s]: the settings are only read in this run", "NCConfig::NCConfig");
        return;
    }
    // Secrets never live in the settings file.
    m_settings->remove(kKeyPassWord);
    m_settings->remove(kKeyUserCookie);
    m_settings->setValue(kKeyExitNormally, false);
    // Settings objects of one file share its unwritten changes, under the file's lock: another
    // object's sync writes these. Writing flushes the file and its lock file to the disk, which
    // on a busy disk takes longer than the rest of the start, so the start goes on meanwhile; a
    // later write on this thread waits for that one.
    m_startWrite = std::thread([path = settingsFile] {
        QSettings file(path, QSettings::IniFormat);
        file.setIniCodec("UTF-8");
        file.sync();
    });
}

NCConfig::~NCConfig() {
    if (m_access == Access::ReadOnly) {
        return;
    }
    m_startWrite.join();
    xlog::logi("[%s]: ExitNormally", "NCConfig::~NCConfig");
    m_settings->setValue(kelo::constants::kKeyExitNormally, true);
    m_settings->setValue(kelo::constants::kKeyLastMeetingCode, QString());
    m_settings->sync();
}

void NCConfig::loadBuildConfig(const QString& resource) {
    QFile file(resource);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        xlog::logi("[%s]: file no exists", "NCConfig::pInitConfig");
        return;
    }
    const QByteArray content = file.read(64 * 1024);
    xlog::logi("[%s]: config json content = %s", "NCConfig::pInitConfig", content.constData());
    const QJsonObject config = QJsonDocument::fromJson(content).object();
    const QString version = config.value(QStringLiteral("version")).toString();
    if (!version.isEmpty()) {
        m_version = version;
    }
    const QString buildCode = config.value(QStringLiteral("build_code")).toString();
    if (!buildCode.isEmpty()) {
        m_buildCode = buildCode;
    }
    m_releaseEnv = config.value(QStringLiteral("env")).toString() == QLatin1String("1");
}

QVariant NCConfig::read(const QString& key, const QVariant& fallback) const {
    if (m_access == Access::ReadOnly) {
        const auto own = m_ownValues.find(key);
        if (own != m_ownValues.end()) {
            return own->second ? *own->second : fallback;
        }
    }
    return m_settings ? m_settings->value(key, fallback) : fallback;
}

bool NCConfig::has(const QString& key) const {
    if (m_access == Access::ReadOnly) {
        const auto own = m_ownValues.find(key);
        if (own != m_ownValues.end()) {
            return own->second.has_value();
        }
    }
    return m_settings && m_settings->contains(key);
}

void NCConfig::write(const QString& key, const QVariant& value) {
    if (m_access == Access::ReadOnly) {
        m_ownValues[key] = value;
        return;
    }
    m_settings->setValue(key, value);
    m_settings->sync();
}

void NCConfig::erase(const QString& key) {
    if (m_access == Access::ReadOnly) {
        m_ownValues[key] = std::nullopt;
        return;
    }
    m_settings->remove(key);
    m_settings->sync();
}

QString NCConfig::secret(const QString& name) const {
    if (m_access == Access::ReadOnly) {
        const auto own = m_ownSecrets.find(name);
        if (own != m_ownSecrets.end()) {
            return own->second;
        }
    }
    const auto secret = m_secrets ? m_secrets->load(toStd(name)) : std::nullopt;
    return secret ? QString::fromUtf8(secret->data(), static_cast<int>(secret->size())) : QString();
}

bool NCConfig::storeSecret(const QString& name, const QString& value) {
    if (m_access == Access::ReadOnly) {
        m_ownSecrets[name] = value;
        return true;
    }
    return m_secrets && m_secrets->store(toStd(name), toStd(value));
}

QString NCConfig::getUserId() const { return read(kelo::constants::kKeyUserId).toString(); }
void NCConfig::setUserId(const QString& id) {
    xlog::logi("[%s]: userId=%s", "NCConfig::setUserId", id.toUtf8().constData());
    write(kelo::constants::kKeyUserId, id);
}
QString NCConfig::getUserName() const { return read(kKeyUserName).toString(); }
void NCConfig::setUserName(const QString& name) { write(kKeyUserName, name); }
QString NCConfig::getCellphone() const { return read(kKeyCellphone).toString(); }
void NCConfig::setCellphone(const QString& phone) { write(kKeyCellphone, phone); }

QString NCConfig::getPassWord() const { return secret(kKeyPassWord); }
void NCConfig::setPassWord(const QString& password) {
    if (!storeSecret(kKeyPassWord, password)) {
        xlog::logw("[%s]: the password could not be remembered", "NCConfig::setPassWord");
    }
}
QString NCConfig::getUserCookie() const { return secret(kKeyUserCookie); }
void NCConfig::setUserCookie(const QString& cookie) {
    if (!storeSecret(kKeyUserCookie, cookie)) {
        xlog::logw("[%s]: the session could not be remembered", "NCConfig::setUserCookie");
    }
}

bool NCConfig::getIsAutoLogin() const { return read(kKeyIsAutoLogin, false).toBool(); }
void NCConfig::setIsAutoLogin(bool autoLogin) { write(kKeyIsAutoLogin, autoLogin); }
int NCConfig::getLastAuthType() const { return read(kKeyLastAuthType, 0).toInt(); }
void NCConfig::setLastAuthType(int type) { write(kKeyLastAuthType, type); }
bool NCConfig::getIsFirstRun() const { return read(kKeyIsFirstRun, true).toBool(); }
void NCConfig::setIsFirstRun() { write(kKeyIsFirstRun, true); }
QString NCConfig::getRecordFilePath() const { return read(kKeyRecordFilePath).toString(); }
void NCConfig::setRecordFilePath(const QString& path) { write(kKeyRecordFilePath, path); }
bool NCConfig::getRecording() const { return read(kKeyRecording, false).toBool(); }
void NCConfig::setRecording(bool recording) { write(kKeyRecording, recording); }
bool NCConfig::getNeedTipReturnMeeting() const { return read(kKeyNeedTipReturnMeeting, false).toBool(); }
void NCConfig::setNeedTipReturnMeeting(bool need) { write(kKeyNeedTipReturnMeeting, need); }

void NCConfig::setLastHeartbeatTime() {
    write(kelo::constants::kKeyLastHeartbeatTime, static_cast<qint64>(protoSystemTime64() / 1000));
}
void NCConfig::setLastMeetingCode(const QString& code) { write(kelo::constants::kKeyLastMeetingCode, code); }
bool NCConfig::getLastMeetingPwdNeed() const {
    return read(kelo::constants::kKeyLastMeetingPwdNeed, false).toBool();
}
void NCConfig::setLastMeetingPwdNeed(bool need) { write(kelo::constants::kKeyLastMeetingPwdNeed, need); }
quint64 NCConfig::getLastRecordingMid() const {
    return read(kelo::constants::kKeyLastRecordingMid, 0).toULongLong();
}
void NCConfig::setLastRecordingMid(quint64 mid) { write(kelo::constants::kKeyLastRecordingMid, mid); }
QString NCConfig::getLastRecordingPath() const {
    return read(kelo::constants::kKeyLastRecordingPath).toString();
}
void NCConfig::setLastRecordingPath(const QString& path) { write(kelo::constants::kKeyLastRecordingPath, path); }

QStringList NCConfig::getUnjoinedRecordings() const {
    QStringList marks = read(kKeyUnjoinedRecordings).toStringList();
    marks.removeAll(QString());
    if (marks.size() > kMaxUnjoinedRecordings) {
        xlog::logw("[%s]: %d marks, the newest %d kept", "NCConfig::getUnjoinedRecordings", marks.size(),
                   kMaxUnjoinedRecordings);
        marks = marks.mid(marks.size() - kMaxUnjoinedRecordings);
    }
    return marks;
}

void NCConfig::markUnjoinedRecording(const QString& piecePath) {
    if (piecePath.isEmpty())
        return;
    const QString folder = pieceFolder(piecePath);
    QStringList marks = getUnjoinedRecordings();
    for (int i = marks.size() - 1; i >= 0; --i) {
        if (pieceFolder(marks[i]) == folder)
            marks.removeAt(i);
    }
    marks.append(piecePath);
    if (marks.size() > kMaxUnjoinedRecordings) {
        xlog::logw("[%s]: more than %d recordings not joined: the oldest mark goes", "NCConfig::markUnjoinedRecording",
                   kMaxUnjoinedRecordings);
        marks.removeFirst();
    }
    write(kKeyUnjoinedRecordings, marks);
}

bool NCConfig::forgetUnjoinedRecording(const QString& folder) {
    QStringList marks = getUnjoinedRecordings();
    bool found = false;
    for (int i = marks.size() - 1; i >= 0; --i) {
        if (pieceFolder(marks[i]) == folder) {
            marks.removeAt(i);
            found = true;
        }
    }
    if (found) {
        if (marks.isEmpty()) {
            erase(kKeyUnjoinedRecordings);
        } else {
            write(kKeyUnjoinedRecordings, marks);
        }
    }
    return found;
}

bool NCConfig::getNewFunTip(const QString& name) const {
    return read(m_version + kelo::constants::kKeyNewFunTip + name, true).toBool();
}
void NCConfig::closeNewFunTip(const QString& name) { write(m_version + kelo::constants::kKeyNewFunTip + name, false); }

bool NCConfig::getVersionFlag(const QString& key) const { return read(key, false).toBool(); }
void NCConfig::setVersionFlag(const QString& key) { write(key, true); }

QString NCConfig::getUuid() {
    auto settings = openIni(NCPathManager::getUserConfigPath() + QStringLiteral("/kelo_config.ini"));
    QString id = settings->value(kKeyUserUuid).toString();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings->setValue(kKeyUserUuid, id);
        settings->sync();
    }
    return id.remove(QLatin1Char('-'));
}

namespace {

// Through the one configuration when it only reads: the flags of such a run stay in it.
void writeVersionFlag(const QString& key) {
    if (g_instanceAccess.load() == NCConfig::Access::ReadOnly) {
        NCConfig::getInstance()->setVersionFlag(key);
        return;
    }
    auto settings = openIni(NCConfig::settingsFilePath());
    settings->setValue(key, true);
    settings->sync();
}

bool readVersionFlag(const QString& key) {
    if (g_instanceAccess.load() == NCConfig::Access::ReadOnly) {
        return NCConfig::getInstance()->getVersionFlag(key);
    }
    return openIni(NCConfig::settingsFilePath())->value(key, false).toBool();
}

} // namespace

bool NCVersionConfig::isIgnored(const QString& version) { return readVersionFlag(version + QStringLiteral("-ginore")); }
bool NCVersionConfig::isRedDotShown(const QString& version) {
    return readVersionFlag(version + QStringLiteral("-reddot"));
}
void NCVersionConfig::setIgnored(const QString& version) { writeVersionFlag(version + QStringLiteral("-ginore")); }
void NCVersionConfig::setRedDotShown(const QString& version) { writeVersionFlag(version + QStringLiteral("-reddot")); }

QString NCPathManager::getAppDataPath() {
    // Logs, settings and pictures of the user's meetings: his alone.
    return keloFolderBeside(QStandardPaths::AppDataLocation);
}

bool NCPathManager::makePrivateFolder(const QString& path) {
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (clean.isEmpty()) {
        return false;
    }
    // The missing folders, outermost first, each made 0700 whatever the umask: the user's standard
    // folders above ours (~/.config, ~/.local/share) among them, as the XDG base directories ask.
    QStringList missing;
    for (QString at = clean; !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at) {
            break;
        }
        at = parent;
    }
    for (const QString& folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (!QFileInfo(clean).isDir()) {
        return false;
    }
    // Exactly 0700: an existing folder open to others is narrowed, and one its owner cannot use
    // (mode 000 after a damaged copy) is opened to him again, or the program would neither keep
    // its settings nor write its log there. A symbolic link put in the folder's place is used
    // as it leads, and its target's mode is left alone: it may be any folder of the system.
    const QByteArray native = QFile::encodeName(clean);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return true;
    }
    return S_ISDIR(st.st_mode) && ((st.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0);
}

QString NCPathManager::getImagePath() {
    // Pictures of the people the user meets.
    const QString path = getAppDataPath() + QStringLiteral("/image");
    makePrivateFolder(path);
    return path;
}

QString NCPathManager::getDownloadPath() {
    // Update packages that the user opens once they are checked: nobody else may swap them.
    return keloFolderBeside(QStandardPaths::DownloadLocation);
}

QString NCPathManager::getUserConfigPath() {
    const QString path =
        QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) +
        QStringLiteral("/kelo");
    makePrivateFolder(path);
    return path;
}
