// The start-up benchmark's baseline: the smallest Qt Widgets program that shows a window, set up
// as the Kelo program sets up its application (high-DPI scaling on).
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    label.resize(400, 300);
    label.show();
    return QApplication::exec();
}
