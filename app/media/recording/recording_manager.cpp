#include "media/recording/recording_manager.h"

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/recording/adapter_recording_meeting.h"
#include "media/recording/progress_dialog.h"
#include "media/recording/recording_paths.h"
#include "shell/config/nc_config.h"
#include "shell/recovery/recovery_merger.h"
#include "shell/widgets/constants.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/plain_text.h"
#include "shell/widgets/tip_widget.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <journal/xlog.h>
#include <reelmaker/reelmaker.h>

#include <cstdlib>
#include <memory>

namespace {

const char* utf8(const QString& text, QByteArray& keep) {
    keep = text.toUtf8();
    return keep.constData();
}

int askDiskSpaceModal(const QString& text) {
    MyMessageBox* box = MyMessageBox::createMessageBox(nullptr, text, RecordingManger::tr("continue record"),
                                                       RecordingManger::tr("btn_replace_storage_path"),
                                                       RecordingManger::tr("stop record"), QString());
    box->setObjectName(QStringLiteral("DiskSpaceBox"));
    QObject::connect(box, &MyMessageBox::sigLeftBtnClick, box, &MyMessageBox::onLeftBtnClick);
    QObject::connect(box, &MyMessageBox::sigMidBtnClick, box, &MyMessageBox::onMidBtnClick);
    QObject::connect(box, &MyMessageBox::sigRightBtnClick, box, &MyMessageBox::onRightBtnClick);
    const int result = box->exec();
    return result == MyMessageBox::kLeftResult || result == MyMessageBox::kMiddleResult ? result : 0;
}

QString chooseFolderModal() {
    QFileDialog dialog(nullptr, RecordingManger::tr("OpenSaveDirectory"));
    dialog.setObjectName(QStringLiteral("RecordFolderChooser"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

RecordingManger* RecordingManger::GetInstance() {
    // Records through the process-wide meeting adapter, and hears the recording errors that the
    // meeting library reports through it.
    static AdapterRecordingMeeting meeting;
    static RecordingManger instance(&meeting, NCConfig::getInstance());
    static const QMetaObject::Connection errors = connectRecordErrors(NCSDKAdapter::getAdapter(), &instance);
    return &instance;
}

RecordingManger::RecordingManger(IRecordingMeeting* meeting, NCConfig* config, Seams seams, QObject* parent)
    : QObject(parent), m_meeting(meeting), m_config(config), m_seams(std::move(seams)),
      m_merger(new RecoveryMerger(this)) {
    if (!m_seams.freeBytes)
        m_seams.freeBytes = recording::probeFreeBytes;
    if (!m_seams.askDiskSpace)
        m_seams.askDiskSpace = askDiskSpaceModal;
    if (!m_seams.chooseFolder)
        m_seams.chooseFolder = chooseFolderModal;
    if (!m_seams.openFolder)
        m_seams.openFolder = [](const QString& folder) {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    if (!m_seams.documentsFolder)
        m_seams.documentsFolder = [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); };
    if (!m_seams.now)
        m_seams.now = [] { return QDateTime::currentDateTime(); };

    // The merge runs one at a time; what it reports belongs to the running merge.
    connect(m_merger, &RecoveryMerger::mergeProgress, this, [this](int percent) {
        if (m_runningMergeId == 0)
            return;
        xlog::logi("PC_APP:%d:[%s]: Progress=%d", __LINE__, "RecordingManger::on_GetProgressBar", percent);
        if (percent < 100)
            emit sigMergeProgress(m_runningMergeId, percent);
    }, Qt::QueuedConnection);
    connect(m_merger, &RecoveryMerger::mergeFinished, this,
            [this](const QString& folder, const QString&, int result) {
                // The folder's mark goes only once its join has committed: a run that ends before
                // leaves it to the next start.
                if (result == 0 && m_config && RecoveryMerger::isJoined(folder))
                    m_config->forgetUnjoinedRecording(folder);
                const int id = m_runningMergeId;
                m_runningMergeId = 0;
                if (result != 0)
                    m_mergeFailures[id] =
                        RecoveryMerger::failureOfJoin(folder, m_merger->lastErrorCode(), m_seams.freeBytes(folder));
                finishMerge(id, result);
            });
    // Said at once, while mergeFiles waits for the answer.
    connect(m_merger, &RecoveryMerger::mergeRefused, this,
            [this](const QString&, RecoveryMerger::PathCheck why) { m_lastRefusal = why; });
}

RecordingManger::~RecordingManger() {
    xlog::logi("PC_APP:%d:[%s]: ~RecordingManger()", __LINE__, "RecordingManger::~RecordingManger");
    // The merger stops a running join and joins its thread; the pieces stay as they are.
    delete m_merger;
    m_merger = nullptr;
    // A dialog's end takes it out of m_dialogs: the map is not walked while it changes.
    const std::map<int, QPointer<ProgressDialog>> dialogs = std::move(m_dialogs);
    m_dialogs.clear();
    for (const auto& entry : dialogs)
        delete entry.second.data();
}

QString RecordingManger::recordRoot() const {
    QString root = m_config ? m_config->getRecordFilePath() : QString();
    if (root.isEmpty()) {
        const QString documents = m_seams.documentsFolder();
        if (documents.isEmpty())
            return QString();
        QString kelo = tr("KELO");
        kelo.remove(QLatin1Char('/')).remove(QLatin1Char('\\'));
        if (kelo.isEmpty() || kelo == QLatin1String(".") || kelo == QLatin1String(".."))
            kelo = QStringLiteral("KELO");
        root = documents + QLatin1Char('/') + kelo;
    }
    return root;
}

void RecordingManger::setStatus(int status) {
    m_recordingStatus = status;
    emit sigRecordingStatusChange(status);
}

void RecordingManger::onRecordingStatusChange(int status) {
    const char* method = "RecordingManger::onRecordingStatusChange";
    if (status == 1) {
        const QString root = recordRoot();
        const std::optional<qint64> free = m_seams.freeBytes(root);
        if (!recording::diskCheckPasses(free)) {
            const QString setting = m_config ? m_config->getRecordFilePath() : QString();
            xlog::logi("PC_APP:%d:[%s]: free space %s", __LINE__, method,
                       free ? QByteArray::number(*free).constData() : "unreadable");
            const int answer = m_seams.askDiskSpace(tr("record disk space tip").arg(setting.left(1)));
            if (answer == 100) {
                if (changeRecorPathDir() != 1)
                    return;
            } else if (answer != 1) {
                return;
            }
        }
    }
    xlog::logi("PC_APP:%d:[%s]: status=%d, m_recordingStatus=%d", __LINE__, method, status, m_recordingStatus);
    switch (status) {
    case 1:
        if (!startRecording()) {
            tellStartFailed();
            return;
        }
        break;
    case 3:
        if (!continueRecording(m_config ? m_config->getLastRecordingPath() : QString())) {
            tellStartFailed();
            return;
        }
        status = 1;
        break;
    case 5:
        emit sigRecordingStatusChange(5);
        return;
    case 0:
        if (m_recordingStatus == 1) {
            stopRecording();
            emit sigToastMsg(tr("record.convertToMp4.tip"));
        } else {
            xlog::logi("PC_APP:%d:[%s]: not at Recording,ignore", __LINE__, method);
        }
        emit sigRecordingStatusChange(0);
        if (!m_enabled)
            status = 4;
        break;
    default:
        break;
    }
    setStatus(status);
}

QString RecordingManger::getRecordFolder(const QString& code, quint64 lastMid) {
    const QString root = recordRoot();
    m_unusableFolder = root;
    if (root.isEmpty()) {
        xlog::logi("strSavePathEmpty");
        return QString();
    }
    const quint64 current = m_meeting ? m_meeting->getCurrentMeetingId() : 0;
    if (lastMid == current) {
        const QString newest = recording::newestFolderWithCode(root, code);
        if (!newest.isEmpty())
            return root + QLatin1Char('/') + newest;
    }
    const QString folder =
        root + QLatin1Char('/') + recording::meetingFolderName(tr("kelocode"), code, m_seams.now());
    if (!recording::isInside(root, folder) || !recording::makePrivateFolder(folder))
        return QString();
    m_unusableFolder = folder;
    if (!recording::isOwnFolder(folder)) {
        QByteArray keep;
        xlog::logw("PC_APP:%d:[%s]: %s is not the user's own folder: nothing is recorded there", __LINE__,
                   "RecordingManger::getRecordFolder", utf8(folder, keep));
        return QString();
    }
    return folder;
}

bool RecordingManger::startPieceIn(const QString& folder) {
    const char* method = "RecordingManger::startPieceIn";
    QByteArray keep;
    m_unusableFolder = folder;
    // A folder that cannot take the pieces (a read-only volume) is found out before the
    // recorder starts into it.
    if (!QFileInfo(folder).isWritable()) {
        xlog::logw("PC_APP:%d:[%s]: %s cannot be written", __LINE__, method, utf8(folder, keep));
        return false;
    }
    const recording::PiecePaths piece = recording::nextPiece(folder);
    if (piece.number == 0) {
        xlog::logw("PC_APP:%d:[%s]: no free piece number in %s", __LINE__, method, utf8(folder, keep));
        return false;
    }
    xlog::logi("PC_APP:%d:[%s]: videoFilePathName=%s", __LINE__, method, utf8(piece.video, keep));
    // Marked before the first byte is written, and kept until the folder's join has committed.
    if (m_config)
        m_config->markUnjoinedRecording(piece.video);
    // Held before the first byte too: no join, of this run or of another program, takes the
    // pieces while they are written.
    if (m_folderLock.folder() != folder)
        m_folderLock.hold(folder);
    // The sound first: it starts at once, while the window recorder takes a while (seconds on
    // a loaded machine) before its first picture. Each file is stamped with the moment its
    // first sample or picture was made, and the join lines the two up.
    const int windowId = getWindowId();
    xlog::logi("PC_APP:%d:[%s]: aduioFilePathName=%s", __LINE__, method, utf8(piece.audio, keep));
    if (m_meeting)
        m_meeting->startAudioRecording(piece.audio.toUtf8().toStdString(), 0);
    if (m_meeting)
        m_meeting->startRecording(windowId, piece.video.toUtf8().toStdString(), 0);
    if (m_config)
        m_config->setLastRecordingPath(piece.video);
    m_path = piece.video;
    return true;
}

bool RecordingManger::startRecording() {
    xlog::logi("PC_APP:%d:[%s]: start", __LINE__, "RecordingManger::startRecording");
    if (m_config) {
        m_config->setRecording(true);
        m_config->setNeedTipReturnMeeting(true);
    }
    m_showResult = true;
    const QString code = m_meeting ? m_meeting->getInviteCode() : QString();
    const QString folder = getRecordFolder(code, m_config ? m_config->getLastRecordingMid() : 0);
    if (folder.isEmpty() || !startPieceIn(folder)) {
        if (m_config)
            m_config->setRecording(false);
        return false;
    }
    if (m_config && m_meeting)
        m_config->setLastRecordingMid(m_meeting->getCurrentMeetingId());
    return true;
}

bool RecordingManger::continueRecording(const QString& path) {
    const char* method = "RecordingManger::continueRecording";
    QByteArray keep;
    xlog::logi("PC_APP:%d:[%s]: path=%s", __LINE__, method, utf8(path, keep));
    QString folder;
    if (!path.isEmpty()) {
        // The stored path is a settings value: only a clean piece path inside the recording
        // root is followed.
        const QString root = recordRoot();
        const QString dir = QFileInfo(path).path();
        if (QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path && recording::isInside(root, dir) &&
            dir != QDir::cleanPath(root))
            folder = dir;
        else
            xlog::logw("PC_APP:%d:[%s]: path outside the recording folder", __LINE__, method);
    }
    if (folder.isEmpty()) {
        const QString documents = m_seams.documentsFolder();
        if (!documents.isEmpty())
            folder = documents + QStringLiteral("/KELO");
    }
    m_unusableFolder = folder;
    if (folder.isEmpty()) {
        xlog::logw("PC_APP:%d:[%s]: path err", __LINE__, method);
        return false;
    }
    if (m_config)
        m_config->setRecording(true);
    if (!recording::makePrivateFolder(folder) || !recording::isOwnFolder(folder)) {
        xlog::logw("PC_APP:%d:[%s]: %s is not the user's own folder", __LINE__, method, utf8(folder, keep));
        if (m_config)
            m_config->setRecording(false);
        return false;
    }
    if (!startPieceIn(folder)) {
        if (m_config)
            m_config->setRecording(false);
        return false;
    }
    return true;
}

void RecordingManger::stopRecording() {
    xlog::logi("PC_APP:%d:[%s]: stop", __LINE__, "RecordingManger::stopRecording");
    if (m_meeting) {
        // The sound stops first: the window recorder fills its pictures up to the moment its own
        // stop is asked, so the pictures cover the sound at the end as at the start (the sound
        // starts first and the first picture is held from its start). The sound's file says when
        // it was stopped, and the join leaves out the pictures taken after that, however long the
        // sound's stop takes on a loaded machine.
        m_meeting->stopAudioRecording();
        m_meeting->stopRecording();
    }
    // The recorder has closed its files: the folder may be joined.
    m_folderLock.release();
    if (m_config)
        m_config->setRecording(false);
    m_showResult = true;
}

void RecordingManger::leave() {
    xlog::logi("PC_APP:%d:[%s]: enter", __LINE__, "RecordingManger::leave");
    stopRecording();
    if (!m_path.isEmpty())
        mergeFiles(m_path, false);
    m_path.clear();
    setStatus(4);
    m_enabled = false;
    m_myShare = false;
    m_showResult = true;
}

int RecordingManger::getWindowId() {
    const char* method = "RecordingManger::getWindowId";
    xlog::logi("PC_APP:%d:[%s]: m_myShare=%d", __LINE__, method, m_myShare ? 1 : 0);
    if (m_myShare || !m_meeting)
        return 0;
    const std::vector<RecordableWindow> windows = m_meeting->getWindowList();
    xlog::logi("PC_APP:%d:[%s]: getWindowList size=%d", __LINE__, method, static_cast<int>(windows.size()));
    QByteArray keep;
    for (const RecordableWindow& window : windows)
        xlog::logi("PC_APP:%d:[%s]: id=%d, title=%s", __LINE__, method, static_cast<int>(window.id),
                   utf8(window.title, keep));
    for (const RecordableWindow& window : windows) {
        if (window.title == kelo::constants::kMeetingWindowTitle) {
            xlog::logi("PC_APP:%d:[%s]: kelo id=%d", __LINE__, method, static_cast<int>(window.id));
            return static_cast<int>(window.id);
        }
    }
    return 0;
}

void RecordingManger::shareStateChange(bool share) {
    m_myShare = share;
    xlog::logi("PC_APP:%d:[%s]: m_myShare=%d", __LINE__, "RecordingManger::shareStateChange", share ? 1 : 0);
    if (m_recordingStatus == 1 && m_meeting)
        m_meeting->adjustRecording(getWindowId(), std::string(), 0);
}

void RecordingManger::windowsIdChange() {
    if (m_recordingStatus == 1 && m_meeting)
        m_meeting->adjustRecording(getWindowId(), std::string(), 0);
}

void RecordingManger::windowsIdChange(int windowsId) {
    if (m_recordingStatus == 1 && m_meeting)
        m_meeting->adjustRecording(windowsId, std::string(), 0);
}

void RecordingManger::updateRole(int role) {
    xlog::logi("PC_APP:%d:[%s]: role=%d", __LINE__, "RecordingManger::updateRole", role);
    setEnabled(role == 4);
}

void RecordingManger::setEnabled(bool enabled) {
    const char* method = "RecordingManger::setEnabled";
    xlog::logi("PC_APP:%d:[%s]: enabled=%d, m_enabled=%d", __LINE__, method, enabled ? 1 : 0, m_enabled ? 1 : 0);
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled) {
        xlog::logi("PC_APP:%d:[%s]: EnableRecording", __LINE__, method);
        emit sigRecordingStatusChange(5);
    } else if (m_recordingStatus != 1) {
        xlog::logi("PC_APP:%d:[%s]: DisableRecording", __LINE__, method);
        setStatus(4);
    }
}

void RecordingManger::updateUI() {
    xlog::logi("PC_APP:%d:[%s]: status=%d", __LINE__, "RecordingManger::updateUI", m_recordingStatus);
    emit sigRecordingStatusChange(m_recordingStatus);
}

void RecordingManger::onRecordError(int code) { GetInstance()->recordError(code); }

void RecordingManger::recordError(int code) {
    if (!isRecordingError(code))
        return;
    QMetaObject::invokeMethod(this, [this, code] { handlingError(code); }, Qt::QueuedConnection);
}

void RecordingManger::handlingError(int code) {
    xlog::logi("PC_APP:%d:[%s]: err=%d", __LINE__, "RecordingManger::handlingError", code);
    // A recording that stops on a full disk says so: going on needs room first.
    const QString folder = !m_path.isEmpty() ? QFileInfo(m_path).path() : recordRoot();
    const bool full = recording::lacksRoom(m_seams.freeBytes(folder), recording::kFullDiskBytes);
    NCMessageBox* box =
        NCMessageBox::createMessageBox(nullptr, full ? tr("recording.disk.full.tip") : tr("recording.err.tip"),
                                       tr("msg_sure"), tr("msg_cancel"), QString());
    box->setObjectName(QStringLiteral("RecordingErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QDialog::accepted, this, [this] {
        if (startRecording())
            setStatus(1);
        else
            tellStartFailed();
    });
    box->show();
    box->activateWindow();
    onRecordingStatusChange(0);
}

void RecordingManger::tellStartFailed() {
    QByteArray keep;
    xlog::logw("PC_APP:%d:[%s]: no recording in %s", __LINE__, "RecordingManger::tellStartFailed",
               utf8(m_unusableFolder, keep));
    emit sigToastMsg(tr("record folder not writable")
                         .arg(kelo::plaintext::isolated(QDir::toNativeSeparators(m_unusableFolder))));
    // Nothing runs: the button offers the start again (a host's stored status may still be the
    // 4 it had before the host right came, which would grey the button).
    emit sigRecordingStatusChange(m_enabled && m_recordingStatus != 1 ? 0 : m_recordingStatus);
}

void RecordingManger::setRecordPath(const QString& path) {
    if (m_config)
        m_config->setRecordFilePath(path);
}

void RecordingManger::openRecordPathDir() {
    openRecordPathDir(!m_path.isEmpty() ? QFileInfo(m_path).path()
                                        : (m_config ? m_config->getRecordFilePath() : QString()));
}

void RecordingManger::openRecordPathDir(const QString& path) {
    QString folder = path;
    if (folder.isEmpty())
        folder = recordRoot();
    if (folder.isEmpty())
        return;
    recording::makePrivateFolder(folder);
    if (!m_seams.openFolder(folder))
        showFolderPath(folder);
}

void RecordingManger::showFolderPath(const QString& folder) {
    QByteArray keep;
    xlog::logw("PC_APP:%d:[%s]: nothing opened %s", __LINE__, "RecordingManger::showFolderPath", utf8(folder, keep));
    NCMessageBox* box = NCMessageBox::createMessageBox(
        nullptr, tr("record folder not opened").arg(kelo::plaintext::isolated(QDir::toNativeSeparators(folder))),
        tr("msg_sure"), QString(), QString());
    box->setObjectName(QStringLiteral("RecordFolderPathBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The user can take the path from the box.
    box->contentLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->show();
    box->activateWindow();
}

int RecordingManger::changeRecorPathDir() {
    const QString chosen = m_seams.chooseFolder();
    if (chosen.isEmpty())
        return 0;
    setRecordPath(chosen);
    return 1;
}

bool RecordingManger::isMerging() const { return m_runningMergeId != 0; }

int RecordingManger::mergeFiles(const QString& keloDataPath, bool singleFile) {
    QByteArray keep;
    xlog::logi("PC_APP:%d:[%s]: mergeFiles, keloDataPath = %s, singleFile = %d", __LINE__,
               "RecordingManger::mergeFiles", utf8(keloDataPath, keep), singleFile ? 1 : 0);
    if (keloDataPath.isEmpty())
        return 0;
    const QString folder = QFileInfo(keloDataPath).path();
    // A piece handed over while its folder is joined: that join goes on and says how it ended.
    if (RecoveryMerger::isBeingJoined(folder)) {
        tellJoinRunning(folder);
        return 0;
    }
    const int id = ++m_nextMergeId;
    auto* dialog = new ProgressDialog(folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("ProgressDialog_%1").arg(id));
    if (m_seams.askStopMerge)
        dialog->setAskStop(m_seams.askStopMerge);
    m_dialogs[id] = dialog;
    connect(this, &RecordingManger::sigMergeProgress, dialog, [dialog, id](int mergeId, int value) {
        if (mergeId == id)
            dialog->setProgressValue(value);
    }, Qt::QueuedConnection);
    // Set when the user stops this merge: its result then asks nothing.
    auto stopped = std::make_shared<bool>(false);
    connect(dialog, &ProgressDialog::sigCancel, this, [this, id, stopped] {
        // Only the merge this dialog shows is stopped. Its result may already be on its way (the
        // join can end as the stop lands); the user asked to stop, so no question follows.
        *stopped = true;
        if (m_runningMergeId == id)
            m_merger->stopMerge();
    });
    connect(dialog, &QObject::destroyed, this, [this, id] { m_dialogs.erase(id); });
    dialog->show();
    dialog->activateWindow();
    connect(this, &RecordingManger::sigMergeProgress, dialog,
            [this, id, stopped, folder, keloDataPath, singleFile](int mergeId, int value) {
                if (mergeId == id && !*stopped)
                    onMergeResult(id, value, folder, keloDataPath, singleFile);
            }, Qt::QueuedConnection);

    m_lastRefusal = RecoveryMerger::PathCheck::Ok;
    if (m_runningMergeId != 0 || m_merger->mergeFiles(keloDataPath, singleFile) != 0) {
        // Refused (another folder's merge runs, or the path failed its checks): this merge fails
        // alone, and says why.
        m_mergeFailures[id] = m_runningMergeId != 0 ? RecoveryMerger::JoinFailure::OtherJoinRuns
                                                    : RecoveryMerger::failureOf(m_lastRefusal);
        xlog::logw("PC_APP:%d:[%s]: merge %d refused, reason %d", __LINE__, "RecordingManger::mergeFiles", id,
                   static_cast<int>(m_mergeFailures[id]));
        QMetaObject::invokeMethod(this, [this, id] { finishMerge(id, -1); }, Qt::QueuedConnection);
    } else {
        m_runningMergeId = id;
    }
    return id;
}

void RecordingManger::tellJoinRunning(const QString& folder) {
    QByteArray keep;
    xlog::logi("PC_APP:%d:[%s]: %s is being joined", __LINE__, "RecordingManger::tellJoinRunning",
               utf8(folder, keep));
    for (const auto& entry : m_dialogs) {
        ProgressDialog* dialog = entry.second.data();
        if (entry.first == m_runningMergeId && dialog) {
            dialog->raise();
            dialog->activateWindow();
        }
    }
    NCMessageBox* box = NCMessageBox::createMessageBox(
        nullptr,
        RecoveryMerger::failureText(RecoveryMerger::JoinFailure::FolderBusy) + QLatin1Char('\n') +
            tr("record folder line").arg(kelo::plaintext::isolated(QDir::toNativeSeparators(folder))),
        tr("msg_sure"), QString(), tr("Optimize.Recording.Files"));
    box->setObjectName(QStringLiteral("ConvertBusyBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->activateWindow();
}

void RecordingManger::finishMerge(int mergeId, int result) {
    if (result != 0) {
        xlog::logi("PC_APP:%d:[%s]: Convert err=%d", __LINE__, "RecordingManger::finishMerge", result);
        emit sigMergeProgress(mergeId, std::abs(result) + 100);
    } else {
        emit sigMergeProgress(mergeId, 100);
        emit sigToastMsg(tr("tip_recordEnd_save"));
    }
}

void RecordingManger::mergeCancel() {
    xlog::logi("PC_APP:%d:[%s]: enter", __LINE__, "RecordingManger::mergeCancel");
    m_merger->stopMerge();
}

// Each merge's result arrives once, through its own handler: one question per merge, naming
// that merge's folder.
void RecordingManger::onMergeResult(int mergeId, int value, const QString& folder, const QString& path,
                                    bool single) {
    if (value < 100)
        return;
    if (value == 100) {
        NCMessageBox* box = NCMessageBox::createMessageBox(nullptr, tr("Convert finished.Whether to open the folder ?"),
                                                           tr("msg_sure"), tr("msg_cancel"),
                                                           tr("Optimize.Recording.Files"));
        box->setObjectName(QStringLiteral("ConvertFinishedBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QDialog::accepted, this, [this, folder] {
            openRecordPathDir(folder);
            emit sigAppCanSafeQuit();
        });
        connect(box, &QDialog::rejected, this, [this] { emit sigAppCanSafeQuit(); });
        box->show();
        box->activateWindow();
        m_showResult = false;
        emit sigMergeQuestion(mergeId, true, folder);
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: err=%d", __LINE__, "RecordingManger::onMergeResult", value - 100);
    // The user reads why and in which folder; a retry is offered only where trying again can
    // succeed (room made, the folder's video moved away, or a reason not known).
    const auto failure = m_mergeFailures.find(mergeId);
    const RecoveryMerger::JoinFailure why =
        failure != m_mergeFailures.end() ? failure->second : RecoveryMerger::JoinFailure::Failed;
    m_mergeFailures.erase(mergeId);
    QString reason;
    switch (why) {
    case RecoveryMerger::JoinFailure::Failed:
        reason = tr("Convert ERR");
        break;
    case RecoveryMerger::JoinFailure::DiskFull:
        reason = tr("Convert disk full");
        break;
    case RecoveryMerger::JoinFailure::TargetUnreadable:
        reason = tr("Convert target unreadable");
        break;
    default:
        reason = RecoveryMerger::failureText(why);
        break;
    }
    const bool retry = RecoveryMerger::canRetry(why);
    // A recording folder that is gone has been told of: its mark goes, so that no later start
    // tries it again. One that holds nothing left to join has committed its join.
    if (m_config && (why == RecoveryMerger::JoinFailure::FolderGone ||
                     (why == RecoveryMerger::JoinFailure::NothingToJoin && RecoveryMerger::isJoined(folder))))
        m_config->forgetUnjoinedRecording(folder);
    const QString text = reason + QLatin1Char('\n') +
                         tr("record folder line").arg(kelo::plaintext::isolated(QDir::toNativeSeparators(folder)));
    const bool notAFailure = why == RecoveryMerger::JoinFailure::NothingToJoin;
    NCMessageBox* box = NCMessageBox::createMessageBox(nullptr, text, tr("msg_sure"),
                                                       retry ? tr("msg_cancel") : QString(),
                                                       notAFailure ? tr("Optimize.Recording.Files") : tr("ERR"));
    box->setObjectName(QStringLiteral("ConvertErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (retry) {
        connect(box, &QDialog::accepted, this, [this, path, single] {
            m_showResult = true;
            xlog::logi("PC_APP:%d:[%s]: mergeFiles", __LINE__, "RecordingManger::onMergeResult");
            mergeFiles(path, single);
        }, Qt::QueuedConnection);
    }
    box->show();
    box->activateWindow();
    m_showResult = false;
    emit sigMergeQuestion(mergeId, false, folder);
}
