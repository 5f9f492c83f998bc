/*
 * Sets up the shared widget and window bases, whose background comes either from the palette or
 * from a style sheet.
 */
#include "shell/widgets/nc_widget.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

NCWidget::NCWidget(QWidget* parent, bool frameless) : QFrame(parent) {
    // Without this a child widget would not paint the palette brush that setBackgroundColor sets.
    setAutoFillBackground(true);
    if (frameless) {
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    }
}

NCWidget::~NCWidget() = default;

void NCWidget::setBackgroundStyle(const QString& objectName, const QString& color) {
    setObjectName(objectName);
    const QString fill = color.isEmpty() ? QStringLiteral("rgba(0,0,0,0)") : color;
    setStyleSheet(QStringLiteral("#%1{background-color:%2;}").arg(objectName, fill));
}

void NCWidget::setBackgroundColor(const QColor& color) {
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(color));
    setPalette(pal);
}

QPoint NCWidget::centeredPosition(const QSize& screenSize, const QSize& windowSize) {
    // An 800 x 601 window on a 1920 x 1080 screen goes to (560, 239), as 479 / 2 drops the half.
    return QPoint((screenSize.width() - windowSize.width()) / 2, (screenSize.height() - windowSize.height()) / 2);
}

void NCWidget::showInCenter() {
    if (isMinimized()) {
        showNormal();
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the window is still shown, at the position it already has.
    if (screen != nullptr) {
        move(centeredPosition(screen->geometry().size(), size()));
    }
    show();
}

NCMainWindow::NCMainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

NCMainWindow::~NCMainWindow() = default;
