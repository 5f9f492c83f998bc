// NCUpdaterWidget: the modal dialog that shows the outcome of a version check: a spinner while
// the check runs, the no-network view, an up-to-date or check-failed result, or the offered
// version with its release notes and the choice between downloading and ignoring it.
//
// It follows every result of the update checker, also those of periodic checks that ran while
// it was hidden, so it always shows the latest outcome. Choosing to download closes it and
// emits startDownload with the record. GUI thread only.
#pragma once

#include <QStackedWidget>

#include "dialogs/nc_updater_tool.h"
#include "shell/widgets/nc_widget.h"

class NCButton;
class NCLabel;
class NCTitleBar;
class QTextEdit;
class TranslucentWindow;

// Page 0: the busy view (spinner and "checking") or the no-network error view.
class NCUpdateCheckingWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCUpdateCheckingWidget(QWidget* parent = nullptr);
    // true shows the error view and hides the busy view, false the opposite.
    void setError(bool error);
    bool isError() const;

private:
    NCWidget* m_busy;
    NCWidget* m_error;
};

// Page 1: up to date ("ok" closes) or check failed ("reupdate" checks again).
class NCUpdateInfoWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCUpdateInfoWidget(QWidget* parent = nullptr);
    // The label and button for an up-to-date client (with appVersion) or a failed check.
    void setUpToDate(bool upToDate, const QString& appVersion);
    bool isUpToDate() const { return m_upToDate; }
    NCLabel* messageLabel() const { return m_label; }
    NCButton* button() const { return m_button; }

signals:
    void checkUpdate();
    void ok();

public slots:
    void onButtonClick();

private:
    NCLabel* m_label;
    NCButton* m_button;
    bool m_upToDate = false;
};

// Page 2: the offered version, its release notes, download and ignore (or "not now").
class NCUpdateContentWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCUpdateContentWidget(QWidget* parent = nullptr);
    // The second button reads "no_update" for a manual check, "ignore" otherwise.
    void setManualCheck(bool manual);
    // Title with the version, the notes as plain text; a forced record hides the second button.
    void setVersion(const NCVersion& version);
    NCLabel* titleLabel() const { return m_title; }
    QTextEdit* notes() const { return m_notes; }
    NCButton* ignoreButton() const { return m_ignore; }
    NCButton* downloadButton() const { return m_download; }

signals:
    void ignoreClick();
    void downloadClick();

private:
    NCLabel* m_title;
    QTextEdit* m_notes;
    NCButton* m_ignore;
    NCButton* m_download;
    NCVersion m_version;
};

class NCUpdaterWidget : public NCWidget {
    Q_OBJECT
public:
    enum Page { CheckingPage = 0, InfoPage = 1, ContentPage = 2 };

    // On the process-wide update checker unless a tool is given; appVersion (the installed
    // version shown on the up-to-date page) comes from the settings unless given.
    explicit NCUpdaterWidget(NCUpdaterTool* tool = nullptr, QWidget* parent = nullptr,
                             const QString& appVersion = QString());

    void setManualCheck(bool manual);
    // Shows the record on the new-version page.
    void setVersion(const NCVersion& version);
    // The busy view, and an immediate check.
    void startCheck();
    // Whether the shown record is a forced update (the title bar asks before closing).
    Q_INVOKABLE bool isForce() const { return m_version.force == 1; }
    // 0 busy, 1 no network, 2 check failed, 3 up to date, 4 the new version.
    void showPage(int state);

    int currentPage() const { return m_pages->currentIndex(); }
    NCVersion shownVersion() const { return m_version; }
    NCTitleBar* titleBar() const { return m_titleBar; }
    NCUpdateCheckingWidget* checkingPage() const { return m_checking; }
    NCUpdateInfoWidget* infoPage() const { return m_info; }
    NCUpdateContentWidget* contentPage() const { return m_content; }

signals:
    void startDownload(NCVersion version);

public slots:
    void onCheckUpdateResult(int code, NCVersion version);
    void onStartUpdateAction();
    void onOkAction();
    void onIgnoreAction();
    void onStartDownloadAction();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NCUpdaterTool* m_tool;
    QString m_appVersion;
    TranslucentWindow* m_translucency = nullptr;
    NCTitleBar* m_titleBar;
    QStackedWidget* m_pages;
    NCUpdateCheckingWidget* m_checking;
    NCUpdateInfoWidget* m_info;
    NCUpdateContentWidget* m_content;
    NCVersion m_version;
    bool m_manualCheck = false;
};
