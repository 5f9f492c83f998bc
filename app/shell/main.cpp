// The Kelo program. Until its start-up window exists it shows the gallery of its widget set.
//
//     kelo [--screenshot FILE]   FILE: a PNG of the whole screen, taken once the gallery shows
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include "app_setup.h"
#include "crash_dump.h"
#include "gallery/gallery.h"
#include "nc_arrow_widget.h"
#include "nc_config.h"

namespace {

// The recording panel's folders: the configured recording folder (or the product's folder in
// the user's documents) is opened in the file browser, and a chosen folder becomes the setting.
void installRecordFolderActions() {
    NCRecordFolderActions actions;
    actions.openFolder = [] {
        QString folder = NCConfig::getInstance()->getRecordFilePath();
        if (folder.isEmpty()) {
            folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/") +
                     QCoreApplication::translate("QObject", "KELO");
        }
        QDir().mkpath(folder);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    actions.storeFolder = [](const QString& folder) { NCConfig::getInstance()->setRecordFilePath(folder); };
    NCRecordFileWidget::setFolderActions(actions);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelo"));
    // A crash leaves a backtrace in the log folder's "dump" folder.
    kelo::startup::installCrashHandler(kelo::startup::dumpFolderOf(NCPathManager::getAppDataPath() + QStringLiteral("/log")));
    kelo::setupApplication(app);
    installRecordFolderActions();

    QString screenshot;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
            screenshot = args[++i];
        } else {
            std::fprintf(stderr, "usage: kelo [--screenshot FILE.png]\n");
            return 2;
        }
    }

    std::printf("Kelo: the start-up window is not built yet; showing the gallery of the widget set.\n");
    std::fflush(stdout);

    KeloGallery gallery;
    gallery.showInCenter();

    if (!screenshot.isEmpty()) {
        // Give the window manager-less display a moment to map and paint the window.
        QTimer::singleShot(800, &app, [&] {
            QScreen* screen = QGuiApplication::primaryScreen();
            const bool saved = screen != nullptr && screen->grabWindow(0).save(screenshot, "PNG");
            std::printf("Kelo: screenshot %s %s\n", saved ? "saved to" : "could not be saved to",
                        qPrintable(screenshot));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
