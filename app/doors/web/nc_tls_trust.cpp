/*
 * Builds the TLS configuration of a request: Qt's default with peer verification on, extended by
 * the certificates of the extra CA file if one is set. apply() builds it anew for each request.
 */
#include "doors/web/nc_tls_trust.h"

#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslSocket>

#include <journal/xlog.h>
#include <norvicore/tls_trust.h>

namespace {

// The system's CAs, read once: an explicit CA list ends Qt's loading of them on demand, so the
// list must carry them itself.
const QList<QSslCertificate>& systemCertificates() {
    static const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    return certificates;
}

} // namespace

QSslConfiguration NCTlsTrust::configuration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const std::string file = kelo::video::trustedCaFile();
    if (file.empty()) {
        return config;
    }
    const QList<QSslCertificate> extra =
        QSslCertificate::fromPath(QString::fromStdString(file), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (extra.isEmpty()) {
        xlog::loge("[%s]: extra CA file not usable, no server is trusted, file=%s", "NCTlsTrust::configuration",
                   file.c_str());
        // Verification stays on while no CA is left to verify against, so connections fail instead
        // of quietly falling back to the system's CAs.
        config.setCaCertificates(QList<QSslCertificate>());
        return config;
    }
    QList<QSslCertificate> trusted = config.caCertificates();
    // Qt's default list can be empty while it loads CAs on demand; setting only the extra ones
    // would then shut out the system's.
    if (trusted.isEmpty()) {
        trusted = systemCertificates();
    }
    config.setCaCertificates(trusted + extra);
    return config;
}

void NCTlsTrust::apply(QNetworkRequest& request) {
    request.setSslConfiguration(configuration());
}
