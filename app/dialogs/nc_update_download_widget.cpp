/*
 * Drives the download of an update package and its handover to the desktop, with one dialog that
 * changes its look by state. startWithVersion leads to startDownload, which checks the address,
 * digest and file name, reuses a matching file or starts the manager. The manager's signals then
 * move the dialog to finished or failed, and the right button retries or opens accordingly.
 * m_state decides what the buttons do, while m_downloading and m_url decide which signals count.
 * The package is hashed again just before it is opened.
 */
#include "dialogs/nc_update_download_widget.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "doors/web/nc_download_manager.h"
#include "shell/config/nc_config.h"
#include "shell/net/nc_ip_tool.h"
#include "shell/tools/nc_tools.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/nc_title_bar.h"

namespace {

unsigned long long threadId() {
    return reinterpret_cast<unsigned long long>(QThread::currentThreadId());
}

// Upper and lower case digits both pass; expectedMd5 brings them to one case for the comparison.
bool isMd5Text(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return hex.match(text).hasMatch();
}

// The desktop's file manager with the package selected (its folder when no file manager answers
// on the session bus); the package installer through the desktop's handler of the file's type.
void openOnDesktop(const QString& path, NCUpdateDownloadWidget::HandOver how, std::function<void(bool)> done) {
    // On each path done is called once with the outcome. It may run before this function returns,
    // as with the installer or without a session bus, or later from the event loop, so callers
    // must cope with both.
    const QUrl file = QUrl::fromLocalFile(path);
    if (how == NCUpdateDownloadWidget::PackageInstaller) {
        done(QDesktopServices::openUrl(file));
        return;
    }
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(QDesktopServices::openUrl(folder));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString()} << QString();
    // The call does not block the dialog. After 5000 ms without an answer the watcher finishes
    // with an error, which leads to the folder being opened. The watcher has no parent, so the
    // handler has to delete it, and deleteLater is used because its own signal is still being
    // delivered.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder, done](QDBusPendingCallWatcher*) {
        const bool shown = !watcher->isError();
        watcher->deleteLater();
        // The folder is opened only when the file manager call failed, and done then gets the
        // result of that second attempt.
        done(shown || QDesktopServices::openUrl(folder));
    });
}

} // namespace

// The online check, the force check, quitting and opening are held as functions, so they can be
// exchanged without touching the flow. The children are created first, then laid out, then the
// signals are connected, and setState comes last because it changes widgets made before it.
NCUpdateDownloadWidget::NCUpdateDownloadWidget(NCDownloadManager* manager, QWidget* parent)
    : NCWidget(parent, true), m_manager(manager != nullptr ? manager : NCDownloadManager::instance()),
      m_handOver(handOverFromEnvironment()), m_isOnline([] { return NCIPTool::getInstance()->isOnline(); }),
      m_isForce([] { return NCUpdaterTool::getInstance()->isForce(); }), m_quit([] { QCoreApplication::quit(); }),
      m_opener(openOnDesktop) {
    setFixedSize(440, 164);
    setObjectName(QStringLiteral("NCUpdateDownloadWidget"));
    setStyleSheet(QStringLiteral("#NCUpdateDownloadWidget{background-color:#F4F4F4;border: 1px solid #118BFB;}"));

    // No button flags are passed, so the way out that this code provides is the left button, whose
    // handler tells cancelling from closing.
    auto* titleBar = new NCTitleBar(this, 0);
    titleBar->setFixedHeight(32);
    titleBar->setTitle(tr("download_new"));
    titleBar->setStyleSheet(QStringLiteral("background-color:transparent;"));

    auto* content = new NCWidget(this);
    content->setBackgroundStyle(QStringLiteral("NCUpdateDownloadContent"), QString());

    auto* icon = new NCImageWidget(content);
    icon->setImagePath(QStringLiteral(":/theme/icon_128x128.png"));
    icon->setFixedSize(64, 64);

    m_status = new NCLabel(content);
    m_status->setObjectName(QStringLiteral("NCDownloadStatusLabel"));
    m_status->setFont(NCTheme::getFont(14));
    m_status->setStyleSheet(QStringLiteral("color: #333333;"));
    m_note = new NCLabel(content);
    m_note->setObjectName(QStringLiteral("NCDownloadNoteLabel"));
    m_note->setFont(NCTheme::getFont(14));
    m_note->setStyleSheet(QStringLiteral("color: #666666;"));
    m_note->setText(tr("net_error"));
    m_progress = new QProgressBar(content);
    m_progress->setObjectName(QStringLiteral("NCDownloadProgressBar"));
    m_progress->setFixedSize(312, 8);
    m_progress->setRange(0, 100);
    m_progress->setValue(50);
    m_progress->setTextVisible(false);
    m_progressText = new NCLabel(content);
    m_progressText->setObjectName(QStringLiteral("NCDownloadProgressText"));
    m_progressText->setFont(NCTheme::getFont(12));
    m_progressText->setStyleSheet(QStringLiteral("color: #666666;"));

    m_left = new NCButton(content);
    m_left->setObjectName(QStringLiteral("NCDownloadLeftButton"));
    m_left->setFixedSize(76, 32);
    m_left->setCancelStyle();
    m_left->setText(tr("cancel"));
    m_right = new NCButton(content);
    m_right->setObjectName(QStringLiteral("NCDownloadRightButton"));
    m_right->setFixedSize(104, 32);
    m_right->setConfirmStyle();
    m_right->setText(tr("redownload"));
    // Kept as a member because setState shrinks it to nothing while the right button is hidden;
    // otherwise a 16 pixel gap would stay beside the cancel button.
    m_spacer = new QSpacerItem(16, 24, QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addSpacing(16);
    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    top->addSpacing(24);
    top->addWidget(icon);
    top->addSpacing(16);
    auto* text = new QVBoxLayout();
    text->setSpacing(0);
    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(0);
    statusRow->addWidget(m_status);
    statusRow->addSpacing(4);
    statusRow->addWidget(m_note);
    statusRow->addStretch(1);
    text->addLayout(statusRow);
    text->addSpacing(8);
    text->addWidget(m_progress);
    text->addSpacing(8);
    text->addWidget(m_progressText);
    text->addStretch(1);
    top->addLayout(text);
    top->addSpacing(24);
    contentLayout->addLayout(top);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    buttons->addStretch(1);
    buttons->addWidget(m_left);
    buttons->addItem(m_spacer);
    buttons->addWidget(m_right);
    buttons->addSpacing(24);
    contentLayout->addLayout(buttons);
    contentLayout->addSpacing(24);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addWidget(content);

    // Direct connections run the slots inside the manager's emit and on its thread. The slots
    // change widgets, so the manager has to emit on the GUI thread.
    connect(m_manager, &NCDownloadManager::downloadFaild, this, &NCUpdateDownloadWidget::onDownloadFaild,
            Qt::DirectConnection);
    connect(m_manager, &NCDownloadManager::downloadFinish, this, &NCUpdateDownloadWidget::onDownloadFinish,
            Qt::DirectConnection);
    connect(m_manager, &NCDownloadManager::downloadProgress, this, &NCUpdateDownloadWidget::onDownloadProgress,
            Qt::DirectConnection);
    connect(m_manager, &NCDownloadManager::downloadStart, this, &NCUpdateDownloadWidget::onDownloadStart,
            Qt::DirectConnection);
    connect(m_left, &QPushButton::clicked, this, &NCUpdateDownloadWidget::onCloseAction);
    connect(m_right, &QPushButton::clicked, this, &NCUpdateDownloadWidget::onOpenItAction);
    // Sets only the look of the dialog; a transfer does not begin until startWithVersion is
    // called.
    setState(Downloading);
}

NCUpdateDownloadWidget::~NCUpdateDownloadWidget() {
    // The manager outlives the dialog; a transfer it still runs for the dialog is dropped.
    if (m_downloading) {
        m_manager->stopDownload(m_url);
    }
}

// Only the exact value "package" selects the installer. An unset variable or another value gives
// the file manager. The constructor reads it once, so a later change does not affect an open
// dialog.
NCUpdateDownloadWidget::HandOver NCUpdateDownloadWidget::handOverFromEnvironment() {
    return qEnvironmentVariable("KELO_INSTALLER_OPEN") == QLatin1String("package") ? PackageInstaller
                                                                                   : ShowInFileManager;
}

// Builds the local name from the version, not from the address. The address only helps to choose
// the suffix, and just its path is looked at, so a path ending in .RPM with a query after it still
// gives .rpm. A version such as 2.10.3 enters the name as 2-10-3. The result is empty when the
// name is not a plain file name, which startDownload treats as a refusal.
QString NCUpdateDownloadWidget::packageFileName(const QString& versionText, const QString& os, const QString& url) {
    QString suffix = QStringLiteral(".deb");
    if (os == QLatin1String("1")) {
        suffix = QStringLiteral(".dmg");
    } else if (QUrl(url).path().endsWith(QLatin1String(".rpm"), Qt::CaseInsensitive)) {
        suffix = QStringLiteral(".rpm");
    }
    QString version = versionText;
    version.replace(QLatin1Char('.'), QLatin1Char('-'));
    const QString name = tr("norvi_helper_file_name").arg(version) + suffix;
    return NCDownloadTask::isPlainFileName(name) ? name : QString();
}

// During a running transfer the version is stored, but startDownload returns before using it; it
// takes effect at the next attempt.
void NCUpdateDownloadWidget::startWithVersion(const NCVersion& version) {
    m_version = version;
    m_progress->setValue(0);
    startDownload();
}

// Accepts https for any host. Plain http needs both m_allowPlainLoopback and a host written as a
// numeric loopback address: QHostAddress does not resolve names, so "localhost" does not pass.
bool NCUpdateDownloadWidget::isSecure(const QString& url) const {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return false;
    }
    if (parsed.scheme() == QLatin1String("https")) {
        return true;
    }
    return m_allowPlainLoopback && parsed.scheme() == QLatin1String("http") && QHostAddress(parsed.host()).isLoopback();
}

// The file's digest is compared with this as text, so a digest given in upper case has to be
// lowered first.
QString NCUpdateDownloadWidget::expectedMd5() const {
    return m_md5.toLower();
}

// The reason is for the user and why is for the log. setState goes first because it resets the
// note to the network text and hides it; the other way round the reason would be lost. It is
// called before m_downloading is set, so there is nothing to undo.
void NCUpdateDownloadWidget::refuse(const QString& reason, const char* why) {
    xlog::loge("PC_APP:%d:[%s]: package refused: %s", __LINE__, "NCUpdateDownloadWidget::startDownload", why);
    setState(Failed);
    m_note->setText(reason);
    m_note->show();
}

void NCUpdateDownloadWidget::startDownload() {
    if (m_downloading) {
        return;
    }
    const QString folder = m_folder.isEmpty() ? NCPathManager::getDownloadPath() : m_folder;
    m_manager->setDownloadDir(folder);
    const QString os = NCConfig::getInstance()->getOs();
    // The same test on os picks the address, the digest and the .dmg suffix, so the three have to
    // stay in step: "1" takes the mac fields and anything else the win fields.
    const QString url = os == QLatin1String("1") ? m_version.macUrl : m_version.winUrl;
    m_md5 = os == QLatin1String("1") ? m_version.macMd5 : m_version.winMd5;
    const QString name = packageFileName(m_version.version, os, url);
    // Cleared before the checks, so that a refused attempt leaves no earlier package for openFile
    // to hand over.
    m_path.clear();

    // Nothing is fetched that could not be checked, nor from where it could be changed on the way.
    if (url.trimmed().isEmpty()) {
        refuse(tr("package_no_url"), "no address");
        return;
    }
    if (!isSecure(url)) {
        refuse(tr("package_not_secure"), "not an https address");
        return;
    }
    if (!isMd5Text(m_md5)) {
        refuse(tr("package_no_digest"), "no md5 digest");
        return;
    }
    if (name.isEmpty()) {
        refuse(tr("package_bad_version"), "the version makes no file name");
        return;
    }

    // A file left by an earlier run is used again without a transfer if its digest matches. With a
    // different digest the download goes ahead.
    const QString path = folder + QLatin1Char('/') + name;
    if (QFileInfo(path).isFile() && NCMD5Tool::getFileMd5(path) == expectedMd5()) {
        m_path = path;
        setState(Finished);
        // These two lines follow setState because it shows the progress text, and here no bytes
        // were counted that it could display.
        m_progress->setValue(100);
        m_progressText->hide();
        return;
    }
    // Both are set before the manager is called, since its slots run directly and drop signals
    // whose address is not m_url or that come while m_downloading is false.
    m_downloading = true;
    m_url = url;
    m_manager->setMaxRedirects(kMaxRedirects);
    m_manager->startDownload(url, name, expectedMd5());
    setState(Downloading);
}

// Changes the look and m_state only; m_downloading and m_path are left to the callers. Texts set
// for a special case must come after this call, because it rewrites the note and the buttons.
void NCUpdateDownloadWidget::setState(int state) {
    m_state = state;
    switch (state) {
    case Downloading:
        m_left->show();
        m_left->setText(tr("cancel"));
        m_right->hide();
        // With the right button hidden and the spacer at zero width, the cancel button moves up to
        // the right margin.
        m_spacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_note->hide();
        m_status->setText(tr("downloading"));
        m_progressText->show();
        break;
    case Finished:
        m_left->show();
        m_left->setText(tr("close"));
        m_right->show();
        m_right->setText(tr("open"));
        m_spacer->changeSize(16, 24, QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_note->hide();
        m_status->setText(tr("download_finish"));
        m_progressText->show();
        break;
    case FailedOffline:
    case Failed:
        m_left->show();
        m_left->setText(tr("close"));
        m_right->show();
        m_right->setText(tr("redownload"));
        m_spacer->changeSize(16, 24, QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The text is reset on each failure, so the reason of an earlier refusal cannot reappear.
        // It is shown only when offline; a plain failure shows no note unless the caller adds one.
        m_note->setText(tr("net_error"));
        m_note->setVisible(state == FailedOffline);
        m_status->setText(tr("download_fail"));
        m_progressText->hide();
        break;
    default:
        return;
    }
    if (layout() != nullptr) {
        layout()->invalidate();
    }
}

void NCUpdateDownloadWidget::openFile() {
    if (m_opening || m_path.isEmpty() || !m_opener) {
        return;
    }
    // Stays set until onOpenFileResult, so that repeated clicks during a slow desktop call do not
    // hand the package over twice.
    m_opening = true;
    // The desktop may answer after the dialog is gone; the guarded pointer is then null and the
    // answer is dropped.
    QPointer<NCUpdateDownloadWidget> self(this);
    m_opener(m_path, m_handOver, [self](bool isOk) {
        if (self) {
            // Queued even if the opener answers at once, so that the result, which may quit the
            // program, is handled from the event loop and not inside the opener. The slot is found
            // by its name as text, so renaming it means changing this string too.
            QMetaObject::invokeMethod(self, "onOpenFileResult", Qt::QueuedConnection, Q_ARG(bool, isOk));
        }
    });
}

// The first click during a download only cancels it and leaves the dialog open with a retry
// button. In the other states the click closes the dialog.
void NCUpdateDownloadWidget::onCloseAction() {
    if (m_state == Downloading) {
        // The manager may report the failure before stopDownload returns. The setState below then
        // has the last word and shows a plain failure, without the network note. A report that
        // comes later finds m_downloading false and is ignored.
        m_manager->stopDownload(m_url);
        setState(Failed);
        m_downloading = false;
        return;
    }
    close();
    // When the update is forced, closing the dialog also ends the program.
    if (m_isForce && m_isForce()) {
        m_quit();
    }
}

void NCUpdateDownloadWidget::onOpenItAction() {
    // In the failed states the button reads "redownload", so the click repeats the whole attempt,
    // checks included.
    if (m_state != Finished) {
        startDownload();
        return;
    }
    if (m_opening) {
        return;
    }
    // The file may have changed since it was checked: it is handed over only as downloaded.
    if (!QFileInfo(m_path).isFile() || QFileInfo(m_path).isSymLink() ||
        NCMD5Tool::getFileMd5(m_path) != expectedMd5()) {
        // After this the button offers a new download. The changed file no longer matches the
        // digest, so startDownload does not reuse it and fetches the package again.
        setState(Failed);
        m_note->setText(tr("package_changed"));
        m_note->show();
        xlog::loge("PC_APP:%d:[%s]: the package changed after its check", __LINE__,
                   "NCUpdateDownloadWidget::onOpenItAction");
        return;
    }
    openFile();
}

void NCUpdateDownloadWidget::onOpenFileResult(bool isOk) {
    m_opening = false;
    xlog::logi("PC_APP:%d:[%s]: isOk = %d", __LINE__, "NCUpdateDownloadWidget::onOpenFileResult", isOk ? 1 : 0);
    // A successful handover ends the program, whichever way of opening was chosen. After a failure
    // the dialog stays and, with m_opening cleared, the button can be tried again.
    if (isOk) {
        m_quit();
    }
}

// Only logs: startDownload has already set the state and the flags.
void NCUpdateDownloadWidget::onDownloadStart(QString url) {
    xlog::logi("PC_APP:%d:[%s]: url = %s", __LINE__, "NCUpdateDownloadWidget::onDownloadStart", qUtf8Printable(url));
    if (url == m_url) {
        xlog::logi("PC_APP:%d:[%s]: start download", __LINE__, "NCUpdateDownloadWidget::onDownloadStart");
    }
}

void NCUpdateDownloadWidget::onDownloadFaild(QString url) {
    xlog::logi("PC_APP:%d:[%s]: url = %s", __LINE__, "NCUpdateDownloadWidget::onDownloadFaild", qUtf8Printable(url));
    // The manager can report on other addresses, and on this one after a cancel; both are ignored
    // here.
    if (url != m_url || !m_downloading) {
        return;
    }
    xlog::loge("PC_APP:%d:[%s]: download fail", __LINE__, "NCUpdateDownloadWidget::onDownloadFaild");
    // Without an online check the failure counts as a plain one.
    setState(m_isOnline && !m_isOnline() ? FailedOffline : Failed);
    m_downloading = false;
}

void NCUpdateDownloadWidget::onDownloadFinish(QString url, QString downloadPath) {
    xlog::logi("PC_APP:%d:[%s]: NCUpdateDownloadWidget::onDownloadFinish-threadId:%llu, url = %s", __LINE__,
               "NCUpdateDownloadWidget::onDownloadFinish", threadId(), qUtf8Printable(url));
    if (url != m_url || !m_downloading) {
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: download finish", __LINE__, "NCUpdateDownloadWidget::onDownloadFinish");
    setState(Finished);
    m_downloading = false;
    // The path comes from the manager. onOpenItAction hashes the file there again before it is
    // opened.
    m_path = downloadPath;
}

void NCUpdateDownloadWidget::onDownloadProgress(QString url, float progress, qint64 bytesReceived,
                                                qint64 bytesTotal) {
    if (url != m_url || !m_downloading) {
        return;
    }
    // Bytes become units of 1024 x 1024: 13107200 of 52428800 bytes reads "12.50M/50.00M".
    const double received = static_cast<double>(bytesReceived) / 1024.0 / 1024.0;
    const double total = static_cast<double>(bytesTotal) / 1024.0 / 1024.0;
    m_progressText->setText(QString::asprintf("%.2fM/%.2fM", static_cast<double>(static_cast<float>(received)),
                                              static_cast<double>(static_cast<float>(total))));
    // progress is a fraction of one, while the bar runs from 0 to 100. The cast drops the
    // remainder, so 0.25 gives 25 and 0.999 gives 99; the bar does not show 100 early.
    m_progress->setValue(static_cast<int>(progress * 100));
}
