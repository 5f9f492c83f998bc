// NCAboutWidget: the about dialog. Application name, version and build code, the copyright line,
// a button that opens the product's web site and one that sends the recent logs through the
// log upload tool, with a spinner while that runs and a toast with its result.
#pragma once

#include <QUrl>

#include <functional>

#include "shell/widgets/nc_widget.h"

class NCButton;
class NCLabel;
class NCStyleToast;
class NCTitleBar;
class NCUploadLogTool;
class TranslucentWindow;

class NCAboutWidget : public NCWidget {
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    // On the process-wide log upload tool unless one is given; version and build code come from
    // the settings unless given.
    explicit NCAboutWidget(NCUploadLogTool* tool = nullptr, QWidget* parent = nullptr,
                           const QString& version = QString(), const QString& buildCode = QString());

    // The product's web site (kelo::config::siteUrl).
    static QUrl siteUrl();
    // How the site is opened (the desktop's browser by default).
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    NCTitleBar* titleBar() const { return m_titleBar; }
    NCLabel* versionLabel() const { return m_version; }
    NCButton* uploadButton() const { return m_upload; }
    NCButton* siteButton() const { return m_site; }
    NCWidget* uploadingView() const { return m_uploading; }
    NCStyleToast* toast() const { return m_toast; }

public slots:
    void onSiteClick();
    void onUploadLogClick();
    void onUploadResult(bool isOk);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NCUploadLogTool* m_tool;
    TranslucentWindow* m_translucency = nullptr;
    NCTitleBar* m_titleBar;
    NCLabel* m_version;
    NCButton* m_upload;
    NCButton* m_site;
    NCWidget* m_uploading;
    NCStyleToast* m_toast;
    UrlOpener m_openUrl;
};
