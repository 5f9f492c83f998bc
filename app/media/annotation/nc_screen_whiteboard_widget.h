// NCScreenWhiteboardWidget: the annotation layer laid over the screen being shared. A frameless,
// always-on-top, translucent window of the screen's size: while annotation mode is off only its
// drawn shapes catch the mouse; in annotation mode the user draws pen strokes, rectangles and
// typed texts.
//
// X gives a window every press inside it, see-through pixels included: with a compositor the
// layer's input is cut to its drawing, toolbar and text box outside annotation mode.
// Where no compositing manager runs, a translucent window's see-through pixels would hide the
// screen behind black: there the window is cut to its drawing, the toolbar's panel and the text
// box (the X Shape extension), so the desktop stays visible, and in annotation mode it holds the
// pointer, so that strokes can start anywhere. The X server shows a kept pixel as it is, a half
// see-through one dark: there the drawing's pixels are each either opaque in their colour or
// see-through, and the cut keeps exactly the opaque ones. A compositor that starts or stops is
// followed. While the text box is open it shows the text it writes; the layer draws the text
// once the box closes, where the box showed it.
//
// The layer owns the floating share toolbar, turns the toolbar's tools into its own drawing
// operations and passes the toolbar's media and stop requests on to whoever shows it (the
// meeting window, the cast-screen window). One process-wide layer, made on first use and
// destroyed by stopScreenTool.
//
// GUI thread only.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QString>

#include <functional>

#include "media/annotation/annotation_drawing.h"
#include "shell/widgets/nc_widget.h"

class NCScreenFloatingWidget;
class QGraphicsScene;
class QGraphicsView;
class QScreen;
class QTextEdit;
class QTimer;

class NCScreenWhiteboardWidget : public NCWidget {
    Q_OBJECT
public:
    enum Tool { kPenTool = 1, kRectangleTool = 2, kTextTool = 5 };

    // The one layer; made on first use, without a parent, over the whole desktop.
    static NCScreenWhiteboardWidget* instance();

    // A layer covering the whole desktop (every screen's area), its toolbar hanging over screen
    // (the primary screen when null).
    explicit NCScreenWhiteboardWidget(QScreen* screen = nullptr);
    ~NCScreenWhiteboardWidget() override;

    void setShareStatus(const bool& sharing, bool animate);
    void setShowMedia(bool show);
    void setAudioStatus(bool open);
    void setVideoStatus(bool open);
    void setMeetingCode(const QString& code);
    void setMeetingTime(const QString& time);
    void setShareHdStatus(bool hd);
    // Hides and destroys the process-wide layer and this layer's toolbar; the next instance()
    // starts with an empty drawing.
    void stopScreenTool();

    // Moves the system pointer to a screen point (tests replace it).
    void setPointerMover(std::function<void(const QPoint&)> mover) { m_movePointer = std::move(mover); }

    NCScreenFloatingWidget* toolbar() const { return m_toolbar; }
    QTextEdit* textBox() const { return m_textBox; }
    const AnnotationDrawing& drawing() const { return m_drawing; }
    bool isAnnotating() const { return m_annotating; }
    bool isRectangleSelected() const { return m_rectangleSelected; }
    QString currentColor() const { return m_color; }
    int currentFontSize() const { return m_fontSize; }
    int currentTool() const { return m_tool; }

signals:
    void screenToolStopSharing();
    void screenToolOperateAudio(bool bIsOpen);
    void screenToolOperateVideo(bool bIsOpen);
    void screenToolOperateShareFunc(QString);
    void sigScreenBoardClearFoucs();
    // For the home window; the layer never emits it.
    void showHomePages();

public slots:
    void onToolClickPaintState(bool bIsPaint);
    void onToolClickUnMake();
    void onToolMenuColorSelected(QString strColor);
    void onToolMenuFontSizeChanged(int nSize);
    void onSetPaintType(int nType);
    void onToolClearPainter();
    void onToolClickStopSharing();
    void onToolMenuShareFuncSelected(QString strColor);
    void onToolSetMeetingConfig(bool bAutoAdjustShare);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onTextChanged();

private:
    void hideTextBox();
    // Where the open box shows its first line's baseline start, in the layer's coordinates.
    QPoint textBoxBaseline() const;
    void applyTextBoxLook();
    void restoreCursor();
    void centreToolbar();
    // The cut of the window where no compositor runs: applied once the events of this pass are
    // done, so a stroke's many moves cut the window once.
    void scheduleShape();
    void applyShape();
    // The drawing's pixels, the shown toolbar and text box, in the layer's coordinates.
    QRegion shownRegion() const;
    // The cut without a compositor, in device pixels: the drawing's opaque pixels as last
    // painted, the toolbar's opaque pixels and the text box.
    QRegion cutRegion();
    // Holds the pointer while annotating without a compositor, and lets it go otherwise.
    void holdPointer();

    QPointer<NCScreenFloatingWidget> m_toolbar;
    QGraphicsView* m_view = nullptr;
    QGraphicsScene* m_scene = nullptr;
    QTextEdit* m_textBox = nullptr;
    AnnotationDrawing m_drawing;

    QString m_color = QStringLiteral("#d81e06");
    int m_fontSize = 36;
    int m_tool = kPenTool;
    bool m_annotating = false;
    bool m_drawingShape = false;
    bool m_rectangleSelected = false;
    QPoint m_dragAnchor;
    QImage m_pixels;         // the drawing as last painted, at the device's scale
    QRegion m_drawnPixels;   // its opaque pixels without a compositor, in device pixels
    QRegion m_cut;           // the cut the window has (m_shaped), in device pixels
    WId m_cutWindow = 0;     // the native window that has it
    QCursor m_cursor;
    std::function<void(const QPoint&)> m_movePointer;
    bool m_shapePending = false;
    bool m_shaped = false;
    // Takes the pointer back after a menu of the toolbar had it.
    QTimer* m_pointerKeeper = nullptr;
};
