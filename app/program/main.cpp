// The Kelo program: one instance per user; the login window first, the home window after the
// sign-in.
//
//     kelo [ARGUMENT] [--screenshot FILE]
//
// ARGUMENT: an invite link or query ("invite_code=..&verification_code=..") or the path of a
// recording piece ("*.kelodata") to join. When Kelo already runs, the argument is handed to the
// running instance and this start ends with 0.
// --screenshot FILE: saves a PNG of the login window once it shows, then quits (0 when saved
// whole; 1, with the reason, when not).
// Such a run hands nothing over; when Kelo already runs, it runs beside it.
// -h, --help or any other option: prints the usage and ends with 2.
//
// Only the single instance keeps the user's state: a run beside it (a screenshot, or a start that
// could take neither the instance's name nor hand over) reads the settings and secrets but writes
// nothing back, and neither recovers nor joins recordings.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>
#include <singleapp/single_instance.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "doors/web/nc_upload_manager.h"
#include "home/login/kelo_qrcode_login_view_model.h"
#include "home/login/nc_login_qrcode_widget.h"
#include "home/login/nc_retry_timer.h"
#include "media/recording/recording_manager.h"
#include "program/mainwindow/app_startup.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "program/startup/crash_dump.h"
#include "program/startup/startup_args.h"
#include "program/startup/termination_signals.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"

namespace {

struct CommandLine {
    QString argument;
    QString screenshot;
    bool ok = true;
};

CommandLine readCommandLine(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--screenshot")) {
            if (i + 1 >= argc) {
                line.ok = false;
                break;
            }
            line.screenshot = QString::fromLocal8Bit(argv[++i]);
        } else if (line.argument.isNull() && !arg.startsWith(QLatin1Char('-'))) {
            line.argument = arg;
        } else {
            line.ok = false;
        }
    }
    return line;
}

// Writes picture to file as a PNG, whole: null when it is written, else why not. The PNG is made
// in memory first and written by one descriptor whose every write, and the flush to the disk, is
// checked (a full disk fails them); a regular file left part-written is emptied and removed, so
// that nothing claims to be the screenshot.
QString saveScreenshot(const QPixmap& picture, const QString& file) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
        return QStringLiteral("the picture could not be made");
    }
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    int error = 0;
    for (qint64 done = 0; done < png.size() && error == 0;) {
        const ssize_t n = ::write(fd, png.constData() + done, static_cast<size_t>(png.size() - done));
        if (n > 0) {
            done += n;
        } else if (n == 0) {
            error = EIO;
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    if (error == 0 && regular && ::fsync(fd) != 0) {
        error = errno;
    }
    if (error != 0 && regular) {
        ::ftruncate(fd, 0);
        struct stat named {};
        if (::lstat(path.constData(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            ::unlink(path.constData());
        }
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

// Saves the window's picture once it is on the screen and its QR code is in, or after at most
// kScreenshotWaitMs; then ends the event loop.
constexpr int kScreenshotWaitMs = 30000;

void scheduleScreenshot(NCAppMainWindow* window, const QString& file) {
    auto codeIn = std::make_shared<bool>(false);
    // A code that did not come (a slow or busy service) is asked for again after a growing
    // delay, a few times at most: a service that is away is not asked without end.
    auto* retry = new NCRetryTimer(window);
    QObject::connect(retry, &NCRetryTimer::retry, window, [window] { window->qrCodePage()->queryLoginQrcode(); });
    QObject::connect(window->qrCodePage()->viewModel(), &KeloQrcodeLoginViewModel::queryLoginQrcodeCreateFinish, window,
                     [codeIn, retry](int, const QString& payload) {
                         *codeIn = !payload.isEmpty();
                         if (*codeIn) {
                             retry->reset();
                         } else {
                             retry->retryLater();
                         }
                     });
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto* poll = new QTimer(window);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, window, [window, file, codeIn, clock, poll] {
        const bool exposed = window->windowHandle() != nullptr && window->windowHandle()->isExposed();
        if (!(exposed && *codeIn) && clock->elapsed() < kScreenshotWaitMs) {
            return;
        }
        poll->stop();
        // Painted once more so the picture holds what the window shows now.
        window->repaint();
        const QString failure = saveScreenshot(window->grab(), file);
        if (failure.isNull()) {
            std::printf("Kelo: screenshot saved to %s\n", qPrintable(file));
        } else {
            std::printf("Kelo: screenshot could not be saved to %s: %s\n", qPrintable(file), qPrintable(failure));
        }
        std::fflush(stdout);
        QCoreApplication::exit(failure.isNull() ? 0 : 1);
    });
    poll->start();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    kelo::mainwindow::registerMetaTypes();

    const CommandLine line = readCommandLine(argc, argv);
    if (!line.ok) {
        std::fprintf(stderr, "usage: kelo [invite link or recording piece] [--screenshot FILE.png]\n");
        return 2;
    }
    kelo::startup::StartupArgs args;
    if (!line.argument.isEmpty()) {
        args = kelo::startup::parseStartupArgument(line.argument);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelo"));

    // A start that only hands its argument over writes no log of its own and leaves the log
    // folder alone: the running program writes its log there.
    auto instance = std::make_unique<kelo::singleapp::SingleInstance>(
        kelo::singleapp::SingleInstance::serverNameFor(QString::fromLatin1(kelo::mainwindow::kSingleInstanceId)));
    const bool running = instance->isRunning();
    if (running && line.screenshot.isEmpty()) {
        // Without an argument the empty message only brings the running program forward.
        const QString message = kelo::startup::handOverMessage(args);
        const bool sent = instance->sendMessage(message, 5000);
        std::printf("Kelo is already running%s.\n",
                    message.isEmpty() ? (sent ? "; it was brought to the front" : "")
                    : sent            ? "; the argument was handed to it"
                                      : "; it did not take the argument");
        std::fflush(stdout);
        return 0;
    }
    // The running program records into its folders and keeps its state in the settings: a run
    // beside it changes neither.
    const bool single = instance->isListening();
    if (!single) {
        NCConfig::setInstanceAccess(NCConfig::Access::ReadOnly);
        std::printf("%s; this run changes nothing of its settings or recordings.\n",
                    running ? "Kelo is already running" : "Kelo could not become the single instance");
        std::fflush(stdout);
    }

    // A crash leaves a backtrace in the log folder's "dump" folder.
    kelo::startup::installCrashHandler(kelo::startup::dumpFolderOf(NCPathManager::getAppDataPath() + QStringLiteral("/log")));
    kelo::mainwindow::initLog(NCPathManager::getAppDataPath());
    // Qt's own debug lines ("button click" and the like) into the log's file, not the terminal.
    auto qtMessages = std::make_unique<kelo::mainwindow::QtMessagesToLog>();
    for (int i = 0; i < argc; ++i) {
        xlog::logi("[%s]: Argument %d is %s", "main", i,
                   kelo::startup::loggableArgument(QString::fromLocal8Bit(argv[i])).toUtf8().constData());
    }

    kelo::setupApplication(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/theme/icon_128x128.png")));
    NCConfig* config = NCConfig::getInstance();
    QApplication::setApplicationVersion(config->getVersion());
    xlog::logi("[%s]: kelo pc for version:%s,os:%s,uuid:%s", "main", config->getVersion().toUtf8().constData(),
               config->getOs().toUtf8().constData(), NCConfig::getUuid().toUtf8().constData());
    ProtoMyInfo::instance()->setDeviceId(NCConfig::getUuid().toStdString());
    const int environment = kelo::mainwindow::environmentNumber(config->isReleaseEnv());
    NCHttpManager::instance()->setEnv(environment);
    NCUploadManager::instance()->setEnv(environment);

    NCAppMainWindow::Options options;
    if (!single) {
        options.dealCrashed = [](const QString&) {
            xlog::logi("[%s]: not the single instance: no crash recovery", "main");
        };
    }
    auto window = std::make_unique<NCAppMainWindow>(std::move(options));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window->move(NCWidget::centeredPosition(screen->geometry().size(), window->size()));
    }
    window->show();

    NCUploadManager::instance()->setLoginUserSource([adapter = NCSDKAdapter::getAdapter()] { return adapter->loginUser(); });
    if (!args.inviteCode.isEmpty()) {
        window->setInvideCodeFromUrl(args.inviteCode, args.verificationCode);
    }
    QObject::connect(instance.get(), &kelo::singleapp::SingleInstance::messageReceived, window.get(),
                     &NCAppMainWindow::onActiveApp);
    if (!args.recordingPath.isEmpty() && !single) {
        xlog::logw("[%s]: not the single instance: the recording is left to the running program", "main");
    } else if (!args.recordingPath.isEmpty()) {
        xlog::logi("[%s]: RecordingManger::GetInstance()->mergeFiles", "main");
        RecordingManger::GetInstance()->mergeFiles(args.recordingPath, false);
    }
    if (!line.screenshot.isEmpty()) {
        scheduleScreenshot(window.get(), line.screenshot);
    }

    // A logout's SIGTERM (SIGINT, SIGHUP too) leaves the meeting and quits as closing the window does.
    kelo::startup::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &kelo::startup::TerminationSignals::requested, window.get(),
                     &NCAppMainWindow::quitWithoutAsking);
    const int result = QApplication::exec();
    config->setIsFirstRun();
    xlog::logi("[%s]: kelo exit code=%d", "main", result);
    // No library thread outlives the windows: they go, then the meeting library stops.
    window->shutdown();
    window.reset();
    instance.reset();
    qtMessages.reset();
    xlog::release();
    return result;
}
