// Render checks shared by the render test programs: a widget picture at the screen's scale
// (1, or 2 with QT_SCALE_FACTOR=2) against a reference picture in tests/references, within a
// tolerance. KELO_UPDATE_REFERENCES=1 writes the references instead.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QtTest>

#include "widget_test_support.h"

namespace {

int renderScale() {
    return qEnvironmentVariableIntValue("KELO_RENDER_SCALE") == 2 ? 2 : 1;
}

// Pixels whose channels differ by more than 48 count as different; antialiasing and glyph
// rasterisation differences between machines stay well below 1 % of a picture.
constexpr int kChannelTolerance = 48;
constexpr double kDifferentShare = 0.01;

QString compareWithReference(const QImage& actual, const QString& name) {
    // The references' folder is given relative to the test program's own folder, so that the
    // same object serves every checkout of the tree.
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KELO_REFERENCE_DIR));
    const QString file = QStringLiteral("%1/%2@%3x.png").arg(QDir::cleanPath(dir), name).arg(renderScale());
    if (qEnvironmentVariableIsSet("KELO_UPDATE_REFERENCES")) {
        actual.save(file, "PNG");
    }
    QImage expected(file);
    if (expected.isNull()) {
        return QStringLiteral("no reference %1 (KELO_UPDATE_REFERENCES=1 writes it)").arg(file);
    }
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    const QImage got = actual.convertToFormat(QImage::Format_ARGB32);
    const QString saved = QDir::temp().filePath(QStringLiteral("kelo_render_%1@%2x.png").arg(name).arg(renderScale()));
    if (expected.size() != got.size()) {
        got.save(saved);
        return QStringLiteral("%1: size %2x%3, reference %4x%5 (picture in %6)")
            .arg(name).arg(got.width()).arg(got.height()).arg(expected.width()).arg(expected.height()).arg(saved);
    }
    int different = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QColor a = got.pixelColor(x, y);
            const QColor b = expected.pixelColor(x, y);
            if (!kelo::test::near(a, b, kChannelTolerance)) {
                ++different;
            }
        }
    }
    const double share = double(different) / (got.width() * got.height());
    if (share > kDifferentShare) {
        got.save(saved);
        return QStringLiteral("%1: %2 % of the pixels differ (picture in %3)").arg(name).arg(share * 100, 0, 'f', 2).arg(saved);
    }
    return QString();
}

// A white stage of the given size that holds the widgets of one picture.
struct Stage {
    QWidget widget;
    explicit Stage(const QSize& size) {
        widget.setObjectName("stage");
        widget.setStyleSheet("#stage{background:#FFFFFF;}");
        widget.setFixedSize(size);
    }
    QImage shoot() {
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget)) {
            return QImage();
        }
        return widget.grab().toImage();
    }
};

} // namespace
