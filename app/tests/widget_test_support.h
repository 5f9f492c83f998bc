// Shared by the widget set's QtTest programs: the program's own application set-up, and small
// helpers to read colours off grabbed pictures.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <string>
#include <utility>

#include "shell/widgets/app_setup.h"

// Like QTEST_MAIN, with the program's resources, catalogue, style and font installed.
#define KELO_WIDGET_TEST_MAIN(TestObject)                   \
    int main(int argc, char** argv) {                       \
        QApplication app(argc, argv);                       \
        kelo::setupApplication(app);                        \
        TestObject tc;                                      \
        QTEST_SET_MAIN_SOURCE_PATH                          \
        return QTest::qExec(&tc, argc, argv);               \
    }

// The same, with HOME and the XDG config and data folders in a temporary folder for the whole
// run, so the settings, device id and folders the program writes stay out of the real ones.
#define KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(TestObject)                                      \
    int main(int argc, char** argv) {                                                      \
        QTemporaryDir home;                                                                \
        qputenv("HOME", home.path().toUtf8());                                             \
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());                   \
        qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());                \
        QApplication app(argc, argv);                                                      \
        kelo::setupApplication(app);                                                       \
        TestObject tc;                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                         \
        return QTest::qExec(&tc, argc, argv);                                              \
    }

// The adapter's signals carry std::string; declared once here for the tests that spy on them.
Q_DECLARE_METATYPE(std::string)

namespace kelo {
namespace test {

// Collects the Qt warnings logged while it lives (those containing filter, when one is given).
class QtWarnings {
public:
    explicit QtWarnings(QString filter = QString()) : m_previous(qInstallMessageHandler(handler)) {
        seen().clear();
        filterText() = std::move(filter);
    }
    ~QtWarnings() { qInstallMessageHandler(m_previous); }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    static QStringList& seen() {
        static QStringList lines;
        return lines;
    }

private:
    static QString& filterText() {
        static QString text;
        return text;
    }
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtWarningMsg && text.contains(filterText())) seen() << text;
    }
    QtMessageHandler m_previous;
};

// The widget painted into an image at the screen's pixel density.
inline QImage grabImage(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Whether two colours differ by at most tolerance in every channel.
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// A colour of the given alpha drawn over an opaque background.
inline QColor over(const QColor& top, const QColor& background) {
    const double a = top.alphaF();
    return QColor(qRound(top.red() * a + background.red() * (1 - a)),
                  qRound(top.green() * a + background.green() * (1 - a)),
                  qRound(top.blue() * a + background.blue() * (1 - a)));
}

// Pixel at a point given in device-independent pixels.
inline QColor pixelAt(const QImage& image, int x, int y) {
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(qRound(x * ratio), qRound(y * ratio));
}

} // namespace test
} // namespace kelo
