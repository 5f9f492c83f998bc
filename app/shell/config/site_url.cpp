/*
 * Reads the product's web address from the environment on each call, without caching it, and
 * derives the host text of invite links from that address.
 */
#include "shell/config/site_url.h"

namespace kelo::config {

namespace {

const char kDefaultSite[] = "https://www.kelo.example";

} // namespace

QUrl siteUrl() {
    const QString site = qEnvironmentVariable("KELO_SITE_URL").trimmed();
    if (!site.isEmpty()) {
        return QUrl(site);
    }
    const QString host = qEnvironmentVariable("KELO_INVITE_HOST").trimmed();
    if (!host.isEmpty()) {
        const QUrl url(QStringLiteral("https://") + host);
        if (url.isValid() && !url.host().isEmpty()) {
            return url;
        }
    }
    return QUrl(QString::fromLatin1(kDefaultSite));
}

QString siteHost() {
    const QUrl site = siteUrl();
    QString host = site.host(QUrl::FullyEncoded);
    if (host.isEmpty()) {
        host = QUrl(QString::fromLatin1(kDefaultSite)).host();
    }
    return site.port() > 0 ? host + QLatin1Char(':') + QString::number(site.port()) : host;
}

} // namespace kelo::config
