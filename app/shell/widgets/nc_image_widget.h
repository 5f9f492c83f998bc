// Image widgets of the widget set: a picture that covers its widget (NCImageWidget), a spinning
// busy indicator (NCRotateImageWidget) and a pixmap that prefers "@2x" files (NCPixmap).
#pragma once

#include <QPixmap>
#include <QWidget>

class QTimer;

class NCImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit NCImageWidget(QWidget* parent = nullptr);
    ~NCImageWidget() override;

    // Stores the picture, adapts a large one to the screen, schedules a repaint.
    void setPixmap(const QPixmap& pixmap);
    // Loads the file, its "@2x" file first on a screen of integer ratio above 1.
    void setImagePath(const QString& path);
    const QPixmap& pixmap() const { return m_pixmap; }

    // Where a picture of pictureSize lands in a widget of widgetSize with the aspect mode:
    // scaled to the widget, centred by integer halves.
    static QRect paintRect(const QSize& pictureSize, const QSize& widgetSize, Qt::AspectRatioMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;

    QPixmap m_pixmap;
    int32_t m_aspectMode = Qt::KeepAspectRatioByExpanding;
};

class NCRotateImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit NCRotateImageWidget(const QString& path, QWidget* parent = nullptr);
    ~NCRotateImageWidget() override;

    // The angle shared by every spinner, in degrees; each paint of any spinner adds 2.
    static int sharedAngle();
    static void resetSharedAngle();
    const QPixmap& pixmap() const { return m_pixmap; }
    // Top-left of the picture relative to the turning centre: half of it when the picture is
    // as wide as the widget, else a quarter (a "@2x" picture drawn at half size).
    static QPoint drawOffset(const QSize& pictureSize, int widgetWidth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
    QTimer* m_timer = nullptr;
};

class NCPixmap : public QPixmap {
public:
    using QPixmap::QPixmap;
    // Loads the "@2x" file when a reader can read it, else the path.
    bool loadFile(const QString& path);
    // The same "@2x" preference, only on a screen of integer ratio above 1.
    bool loadForScreen(const QString& path);
};
