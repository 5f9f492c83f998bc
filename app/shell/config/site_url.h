// The product's web site: the host of the invite links (the meeting-code panel's and the
// toolbar's) and the about dialog's site button, from one setting.
#pragma once

#include <QUrl>

namespace kelo::config {

// KELO_SITE_URL when set (an address such as "https://meet.example" or "https://meet.example:8443");
// else KELO_INVITE_HOST, the older setting of the toolbar's link ("host" or "host:port"), read as
// https on that host; else "https://www.kelo.example".
QUrl siteUrl();

// The site's host with its port when it names one ("meet.example:8443"): where invite links point.
QString siteHost();

} // namespace kelo::config
