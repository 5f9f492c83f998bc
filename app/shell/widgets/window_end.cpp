#include "shell/widgets/window_end.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace kelo {
namespace widgets {

namespace {

// How often a window waiting for the questions above it to return looks again.
constexpr int kRetryMs = 20;

void freeAtTopLevel(const QPointer<QWidget>& window) {
    if (window.isNull()) {
        return;
    }
    // The main loop is level 1 (0 without one, as in tests): anything above is a modal loop, and
    // a deleteLater made in it frees the window in it.
    if (QThread::currentThread()->loopLevel() <= 1) {
        window->deleteLater();
        return;
    }
    QTimer::singleShot(kRetryMs, QCoreApplication::instance(), [window] { freeAtTopLevel(window); });
}

} // namespace

void endWindowLater(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    for (QDialog* question : window->findChildren<QDialog*>()) {
        if (question->isVisible()) {
            question->reject();
        }
    }
    freeAtTopLevel(QPointer<QWidget>(window));
}

} // namespace widgets
} // namespace kelo
