// Where the web-API client sends its requests: one base (scheme, host, port) per kind of
// endpoint, HTTPS by default. Each can be set from the environment (KELO_WEB_*_URL), which is how
// tests point the client at a loopback fake.
#pragma once

#include <QString>

struct NCWebEndpoints {
    QString account = QStringLiteral("https://account.kelo.example");
    QString update = QStringLiteral("https://update.kelo.example");
    QString room = QStringLiteral("https://room.kelo.example");
    QString development = QStringLiteral("https://dev.kelo.example");
    QString test = QStringLiteral("https://test.kelo.example");
    QString production = QStringLiteral("https://www.kelo.example");
    QString logUpload = QStringLiteral("https://file.kelo.example/api/v1/file/log/upload");

    // The defaults, each replaced by its environment variable when that is set and not empty:
    // KELO_WEB_ACCOUNT_URL, KELO_WEB_UPDATE_URL, KELO_WEB_ROOM_URL, KELO_WEB_DEV_URL,
    // KELO_WEB_TEST_URL, KELO_WEB_PROD_URL, KELO_WEB_LOG_UPLOAD_URL.
    static NCWebEndpoints fromEnvironment();

    // Environment 0 development, 1 test, any other number production.
    const QString& byEnvironment(int environment) const;
};
