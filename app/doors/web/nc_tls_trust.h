// The TLS trust of the program's Qt network clients (the web API and its version check, the
// downloader, the uploader): the system's CAs plus the extra CA file of the one trust setting
// that every HTTPS client of the libraries follows (KELO_CA_FILE, or the older
// KELO_ROOM_CA_FILE; norvicore/tls_trust.h). The server's certificate and host name are always
// verified.
#pragma once

#include <QSslConfiguration>

class QNetworkRequest;

namespace NCTlsTrust {

// The configuration for a request made now. Without the setting it is Qt's default; with it, the
// system's CAs and those of the file. A file that holds no certificate is logged and trusts no
// server at all, as the libraries' clients do, so the mistake shows at once.
QSslConfiguration configuration();

// Gives the request that configuration.
void apply(QNetworkRequest& request);

} // namespace NCTlsTrust
