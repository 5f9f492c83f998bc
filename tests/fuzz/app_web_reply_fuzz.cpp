// The web services' replies as the program reads them: an HTTP status and a body reach the
// web-API client's request task through Qt's reply signals, the task's outcome goes to the
// client's dispatch (the check that a sign-in names a user and a session), and from there to the
// readers the pages connect: the sign-in record, the update checker's version record and
// comparison, the QR code's sign-in payload, the home page's room lists. The same reply also goes
// to the log upload's task.
//
// Input: one byte picks the request, one the HTTP status; the rest is the body, cut into up to
// four pieces at points the input gives (each piece is one readyRead).
#include "app_fake_reply.h"
#include "fuzz_input.h"

#include "dialogs/nc_updater_tool.h"
#include "doors/web/nc_http_manager.h"
#include "doors/web/nc_http_task.h"
#include "doors/web/nc_upload_manager.h"
#include "home/login/kelo_qrcode_login_view_model.h"
#include "home/login/nc_sign_in_reply.h"
#include "home/pages/alias_list.h"
#include "shell/config/nc_config.h"

#include <qrcode/qr_code_writer.h>
#include <secretstore/secret_store.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const kKeys[] = {
    "uuid_login",
    "uuid_login_by_cookie",
    "uuid_auth_update_cookie",
    "uuid_login_by_mobile_code",
    "uuid_query_uinfo",
    "uuid_query_share_server",
    "uuid_check_updater",
    "uuid_query_city_by_ip",
    "uuid_logout",
    "uuid_uinfo_set_name",
    "uuid_meetng_id_with_invite_code",
    "uuid_query_verfication_code",
    "uuid_query_qrcode_create",
    "uuid_query_qrcode_status",
    "uuid_query_alias_list",
    "uuid_query_alias_pwd",
    "uuid_query_alias",
};
constexpr int kKeyCount = int(sizeof(kKeys) / sizeof(kKeys[0]));

const int kStatuses[] = {200, 200, 200, 200, 201, 204, 301, 400, 401, 403, 404, 500, 502, 0};
constexpr int kStatusCount = int(sizeof(kStatuses) / sizeof(kStatuses[0]));

void fail(const char* what)
{
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::abort();
}

// The sign-in page's settings, in a folder of this process's own (removed when the run ends).
NCConfig& settings()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/app_web_reply_fuzz-XXXXXX"));
    static NCConfig* made = new NCConfig(folder.path() + QStringLiteral("/config.ini"), QString(), nullptr);
    return *made;
}

// No endpoint: the requests the readers send themselves (the QR page asks for its code) go
// nowhere and never answer; their answers come from the input.
NCWebEndpoints nowhere()
{
    NCWebEndpoints none;
    none.account = none.update = none.room = none.development = none.test = none.production = none.logUpload =
        QString();
    return none;
}

struct Readers {
    NCHttpManager manager{nowhere()};
    NCUpdaterTool updater{&manager};
    uint64_t sum = 0;

    Readers()
    {
        const auto signIn = [this](int rescode, const QJsonObject& value) {
            const NCUser user = kelo::login::userOfReply(value);
            sum += user.userId + uint64_t(user.cookie.size() + user.account.size() + user.displayName.size());
            sum += uint64_t(kelo::login::emailOfReply(value).size());
            // The client lets through only a sign-in that names the user and the session.
            if (rescode == 0 && (user.userId == 0 || user.cookie.isEmpty()))
                fail("a sign-in without user or session reported as done");
        };
        QObject::connect(&manager, &NCHttpManager::loginFinish, signIn);
        QObject::connect(&manager, &NCHttpManager::loginByCookieFinish, signIn);
        QObject::connect(&manager, &NCHttpManager::authUpdateCookieFinish, signIn);
        QObject::connect(&manager, &NCHttpManager::loginByMobileAndCodeFinish, signIn);
        QObject::connect(&updater, &NCUpdaterTool::checkUpdateResult, [this](int, const NCVersion& version) {
            NCVersion current;
            current.version = QStringLiteral("3.0.0");
            sum += NCUpdaterTool::compareVersion(version, current) + NCUpdaterTool::compareVersion(current, version);
            sum += uint64_t(version.winUrl.size() + version.desc.size());
        });
        QObject::connect(&manager, &NCHttpManager::queryAliasListFinish, [this](int, const QJsonObject& value) {
            const kelo::home::AliasLists lists = kelo::home::readAliasLists(value);
            if (lists.self.size() > kelo::home::kMaxRoomsPerList || lists.tenant.size() > kelo::home::kMaxRoomsPerList)
                fail("more rooms than the home page lists");
            for (const QVector<AliasItem>* list : {&lists.self, &lists.tenant})
                for (const AliasItem& item : *list) {
                    if (item.id < 0)
                        fail("a negative room id taken");
                    sum += uint64_t(item.id) + uint64_t(item.code.size() + item.name.size());
                }
        });
        QObject::connect(&manager, &NCHttpManager::searchShareServerFinish,
                         [this](int, const QJsonArray& list) { sum += uint64_t(list.size()); });
    }
};

Readers& readers()
{
    appfuzz::ensureApplication();
    static Readers* made = new Readers;
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Readers& r = readers();
    FuzzInput in(data, size);
    const int key = in.take<uint8_t>() % kKeyCount;
    appfuzz::Response response;
    response.status = kStatuses[in.take<uint8_t>() % kStatusCount];
    const uint8_t cuts = in.take<uint8_t>();
    const QByteArray body = QByteArray::fromStdString(in.takeRest());
    response.pieces = appfuzz::piecesOf(body, cuts);

    appfuzz::FakeNetwork& network = *[] {
        static appfuzz::FakeNetwork* made = new appfuzz::FakeNetwork;
        return made;
    }();
    network.response = response;

    // The QR sign-in page asks for its code: the reply below answers it.
    auto qrPage = std::make_unique<KeloQrcodeLoginViewModel>(&r.manager, &settings());
    qrPage->queryLoginQrcode();
    QObject::connect(qrPage.get(), &KeloQrcodeLoginViewModel::queryLoginQrcodeCreateFinish,
                     [](int, const QString& payload) {
                         int width = 0;
                         // A payload the page is given is drawn as a QR symbol.
                         if (!payload.isEmpty() && JQQRCodeWriter::modules(payload, &width).isEmpty())
                             fail("a sign-in code that no QR symbol holds");
                     });

    // The web-API client's task, its outcome handed to the client's dispatch.
    {
        NCHttpTask task(QStringLiteral("{}"), QString::fromLatin1(kKeys[key]), QStringLiteral("POST"),
                        QStringLiteral("https://account.kelo.example/api/v1/udb/login"), QVariantMap());
        bool reported = false;
        QObject::connect(&task, &NCHttpTask::requestFinish,
                         [&](const QString& uuid, const QString& k, int rescode, const QJsonObject& result) {
                             reported = true;
                             r.manager.onRequestFinish(uuid, k, rescode, result);
                         });
        task.startRequest(&network);
        if (network.last)
            network.last->deliver();
        if (!reported)
            fail("a finished request reported nothing");
    }
    appfuzz::flushDeferredDeletes();

    // The log upload's task on the same reply.
    {
        NCUploadTask task(QStringLiteral("uuid_upload_log"), QStringLiteral("uuid_upload_log"), QStringLiteral("POST"),
                          QStringLiteral("https://file.kelo.example/api/v1/file/log/upload"), QVariantMap(),
                          QStringLiteral("/nonexistent/kelo-log.zip"));
        int outcome = -1;
        QObject::connect(&task, &NCUploadTask::uploadFinish,
                         [&](const QString&, const QString&, int rescode, const QJsonObject&) { outcome = rescode; });
        task.startUpload(&network);
        if (network.last)
            network.last->deliver();
        if (outcome == -1)
            fail("a finished upload reported nothing");
        // A reply whose "rescode" is a number other than 0 is a failed upload.
        const QJsonObject reply = QJsonDocument::fromJson(body.left(1024 * 1024)).object();
        const QJsonValue code = reply.value(QStringLiteral("rescode"));
        const bool failing = code.isDouble() && code.toDouble() != 0;
        if (response.status > 0 && response.status < 400 && failing && outcome == 0)
            fail("an upload the service refused reported as done");
    }
    qrPage.reset();
    appfuzz::flushDeferredDeletes();
    (void)r.sum;
    return 0;
}
