// Shared by the sign-in tests: the web-API client on the loopback fake, and settings in a
// temporary folder with a file secret store.
#pragma once

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <norvicore/proto_my_info.h>
#include <secretstore/secret_store.h>
#include <support/fake_web_api.h>

#include "doors/web/nc_http_manager.h"
#include "shell/config/nc_config.h"

namespace kelo {
namespace test {

// The account, update and room services share the bare address of the fake, while the three
// environments get a path prefix each. A request's path therefore shows which environment it was
// meant for.
inline NCWebEndpoints endpointsOf(const FakeWebApi& api) {
    NCWebEndpoints e;
    e.account = QString::fromStdString(api.base());
    e.update = e.account;
    e.room = e.account;
    e.development = QString::fromStdString(api.base("/dev"));
    e.test = QString::fromStdString(api.base("/test"));
    e.production = QString::fromStdString(api.base("/prod"));
    e.logUpload = QString::fromStdString(api.base("/api/v1/file/log/upload"));
    return e;
}

// The fake, a client on it and settings of their own.
struct LoginWorld {
    // Members are destroyed in reverse order: the settings go first, then the client, then the
    // fake it talks to, and the folder last. Keep this order when adding a member.
    QTemporaryDir dir;
    FakeWebApi api;
    std::unique_ptr<NCHttpManager> http;
    std::unique_ptr<NCConfig> config;

    LoginWorld() {
        ProtoMyInfo::instance()->setDeviceId("0123456789abcdef0123456789abcdef");
        http = std::make_unique<NCHttpManager>(endpointsOf(api));
        reopenConfig();
    }
    void reopenConfig() {
        // The old object must be gone before the new one opens the same files. Assigning alone
        // would build the new one while the old one still lives.
        config.reset();
        config = std::make_unique<NCConfig>(dir.path() + "/config/config.ini", ":/config.json",
                                            secretstore::createFileStore((dir.path() + "/secrets").toStdString()));
    }
    QString settingsText() const {
        QFile file(dir.path() + "/config/config.ini");
        // A file that cannot be opened reads as empty text, so a test that looks for something
        // absent must first check that the text is not empty.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    std::size_t count(const std::string& path) const { return api.requests(path).size(); }
};

// The pointers themselves are not const, so inline is what lets several test programs' sources
// include these definitions without a clash.
inline const char* kPasswordPath = "/api/v1/udb/login";
inline const char* kCookiePath = "/api/v1/udb/auth";
inline const char* kSmsLoginPath = "/api/v1/udb/login/mobile";
inline const char* kSmsCodePath = "/api/v1/udb/login/mobile/code";
inline const char* kQrCodePath = "/api/v1/udb/login/qrcode/code";
inline const char* kQrStatusPath = "/api/v1/udb/login/qrcode/query";

} // namespace test
} // namespace kelo
