// NCUpdateDownloadWidget: downloads the package of the version chosen in the update dialog,
// shows the progress, and then hands the package over.
//
// On this system nothing downloaded is ever run by the program. A package is fetched only from
// an HTTPS address, only with a non-empty MD5 that it must match, and over a bounded number of
// redirects; a record without a digest or address is refused at once with a clear message. Once
// it is checked (again, right before the hand-over), "open" shows the package in the desktop's
// file manager, or, when KELO_INSTALLER_OPEN=package, hands it to the desktop's handler of
// such packages (its package installer, which asks the user first); then the program quits so
// that the installation can replace it. A package already in the folder with the expected MD5
// is not downloaded again. GUI thread only.
#pragma once

#include <QString>

#include <functional>

#include "dialogs/nc_updater_tool.h"
#include "shell/widgets/nc_widget.h"

class NCButton;
class NCDownloadManager;
class NCLabel;
class QProgressBar;
class QSpacerItem;

class NCUpdateDownloadWidget : public NCWidget {
    Q_OBJECT
public:
    enum State { Downloading = 0, Finished = 1, FailedOffline = 2, Failed = 3 };
    enum HandOver { ShowInFileManager, PackageInstaller };
    static constexpr int kMaxRedirects = 5;

    // Hands the package over and reports through done (true when the desktop took it).
    using Opener = std::function<void(const QString& path, HandOver how, std::function<void(bool)> done)>;

    // On the process-wide download manager unless one is given.
    explicit NCUpdateDownloadWidget(NCDownloadManager* manager = nullptr, QWidget* parent = nullptr);
    ~NCUpdateDownloadWidget() override;

    // Stores the record, sets the bar to 0 and starts.
    void startWithVersion(const NCVersion& version);
    void startDownload();
    void setState(int state);
    // Hands the downloaded package over, unless a hand-over is under way.
    void openFile();

    // The package's file name for the version: the catalogue's "norvi_helper_file_name" with the
    // version (dots as dashes), then ".rpm" for an address naming one, else ".deb"; on os "1"
    // ".dmg". Empty when the version would make a name that leaves the folder.
    static QString packageFileName(const QString& versionText, const QString& os, const QString& url);
    // How "open" hands the package over: KELO_INSTALLER_OPEN=package picks the installer.
    static HandOver handOverFromEnvironment();

    // Seams: the folder (the program's download folder), the online state (the ping tool), the
    // force flag (the update checker), quitting (QCoreApplication::quit), the hand-over, and a
    // test's plain-HTTP loopback server counting as secure.
    void setDownloadFolder(const QString& folder) { m_folder = folder; }
    void setOnlineCheck(std::function<bool()> online) { m_isOnline = std::move(online); }
    void setForceCheck(std::function<bool()> force) { m_isForce = std::move(force); }
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    void setHandOver(HandOver how) { m_handOver = how; }
    void setAllowPlainLoopback(bool allow) { m_allowPlainLoopback = allow; }

    int state() const { return m_state; }
    bool isDownloading() const { return m_downloading; }
    QString downloadedPath() const { return m_path; }
    NCLabel* statusLabel() const { return m_status; }
    // The note next to the status: the network error, or why a package was refused.
    NCLabel* noteLabel() const { return m_note; }
    QProgressBar* progressBar() const { return m_progress; }
    NCLabel* progressText() const { return m_progressText; }
    NCButton* leftButton() const { return m_left; }
    NCButton* rightButton() const { return m_right; }

public slots:
    void onCloseAction();
    void onOpenItAction();
    void onOpenFileResult(bool isOk);
    void onDownloadStart(QString url);
    void onDownloadFaild(QString url);
    void onDownloadFinish(QString url, QString downloadPath);
    void onDownloadProgress(QString url, float progress, qint64 bytesReceived, qint64 bytesTotal);

private:
    // Whether the address may be fetched: HTTPS, or a test's loopback HTTP.
    bool isSecure(const QString& url) const;
    // The failed page with the reason next to the status.
    void refuse(const QString& reason, const char* why);
    QString expectedMd5() const;

    NCDownloadManager* m_manager;
    int m_state = Downloading;
    NCVersion m_version;
    QString m_path;
    bool m_downloading = false;
    bool m_opening = false;
    QString m_url;
    QString m_md5;
    QString m_folder;
    HandOver m_handOver;
    bool m_allowPlainLoopback = false;
    std::function<bool()> m_isOnline;
    std::function<bool()> m_isForce;
    std::function<void()> m_quit;
    Opener m_opener;

    NCLabel* m_status;
    NCLabel* m_note;
    QProgressBar* m_progress;
    NCLabel* m_progressText;
    NCButton* m_left;
    NCButton* m_right;
    QSpacerItem* m_spacer;
};
