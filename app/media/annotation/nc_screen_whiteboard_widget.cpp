/*
 * Lays a frameless window over the whole desktop and lets the user draw pen strokes, rectangles
 * and text on it while a screen is shared. The toolbar's signals choose mode, tool, colour and
 * size; mouse and text box events then change m_drawing and ask for a repaint. paintEvent renders
 * m_drawing into m_pixels and queues applyShape, which fits the window's input or bounding shape
 * to what is shown. Without a compositor the cut is built from the pixels the last paint left in
 * m_drawnPixels, so painting has to come before shaping.
 */
#include "media/annotation/nc_screen_whiteboard_widget.h"

#include <QApplication>
#include <QBitmap>
#include <QGraphicsScene>
#include <QImage>
#include <QTimer>
#include <QWindow>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <journal/xlog.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "shell/widgets/nc_theme.h"

#include <xdesk/x_desktop.h>

namespace {

// The layer that instance() hands out. stopScreenTool and the destructor reset it, and the next
// instance() call then builds a new layer.
NCScreenWhiteboardWidget* g_layer = nullptr;

// The reveal strip: pointer rows above this bring a hidden toolbar back.
constexpr int kRevealHeight = 100;

// The pen and the rectangle have a picture of their own; other tools, and a picture that fails to
// load, get the arrow.
QCursor cursorOfTool(int tool) {
    const char* path = tool == NCScreenWhiteboardWidget::kPenTool         ? ":/image/penCursor.png"
                       : tool == NCScreenWhiteboardWidget::kRectangleTool ? ":/image/rectCursor.png"
                                                                          : nullptr;
    if (path == nullptr)
        return QCursor(Qt::ArrowCursor);
    const QPixmap image{QString::fromLatin1(path)};
    if (image.isNull())
        return QCursor(Qt::ArrowCursor);
    // The hot spot is the middle of the picture: (16, 16) for one of 32 by 32.
    return QCursor(image, image.width() / 2, image.height() / 2);
}

// Without a compositor a pixel shows as it is stored: each pixel becomes opaque in its own colour
// (at least half covered) or wholly see-through.
void hardenPixels(QImage& pixels) {
    // Rows are read as 32-bit premultiplied pixels, so the image must have that format.
    // Half-covered red, alpha 128 and red 128, becomes opaque red 255; the same pixel at alpha 127
    // becomes 0.
    for (int y = 0; y < pixels.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb p = line[x];
            if (p == 0)
                continue;
            line[x] = qAlpha(p) >= 128 ? (qUnpremultiply(p) | 0xff000000u) : 0u;
        }
    }
}

// The wholly opaque pixels of an image, in its own pixels.
QRegion opaquePixels(const QImage& image) {
    // Works on a copy, so the caller's image keeps its pixels. Alpha 254 already counts as
    // see-through here.
    QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pixels.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            line[x] = qAlpha(line[x]) == 255 ? 0xff000000u : 0u;
    }
    // With the ratio back at 1 the mask, and so the region, counts stored pixels and not logical
    // ones.
    pixels.setDevicePixelRatio(1.0);
    return QRegion(QBitmap::fromImage(pixels.createAlphaMask()));
}

// Rounds outwards so that no partly covered device pixel is lost: at ratio 1.5 a 3 by 3 rectangle
// at (1, 1) spans 1.5 to 6 and becomes 5 by 5 at (1, 1).
QRect toDevice(const QRect& r, qreal ratio) {
    return QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio).toAlignedRect();
}

// Rounds outwards too, so a repaint covers at least the device pixels asked for: at ratio 2 a 3 by
// 3 rectangle at (1, 1) becomes 2 by 2 at (0, 0).
QRect toLogical(const QRect& r, qreal ratio) {
    return QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio).toAlignedRect();
}

} // namespace

// Built on first use and without a parent. A pointer kept by a caller goes stale once
// stopScreenTool has run, so ask again each time.
NCScreenWhiteboardWidget* NCScreenWhiteboardWidget::instance() {
    if (g_layer == nullptr)
        g_layer = new NCScreenWhiteboardWidget();
    return g_layer;
}

NCScreenWhiteboardWidget::NCScreenWhiteboardWidget(QScreen* screen) : NCWidget(nullptr) {
    setObjectName(QStringLiteral("NCScreenWhiteboardWidget"));
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    // The whole desktop (every screen's area); the toolbar hangs over the screen given.
    const QRect area = screen != nullptr ? screen->virtualGeometry() : QRect(0, 0, 1280, 720);
    // The layer spans all screens but the toolbar is told the width of one: two 1920-pixel screens
    // side by side give a layer 3840 wide and a toolbar width of 1920.
    const QRect home = screen != nullptr ? screen->geometry() : area;

    // 1. The toolbar, a child of the layer.
    m_toolbar = new NCScreenFloatingWidget(nullptr);
    m_toolbar->setStyleSheet(QStringLiteral("border:0px solid red;"));
    m_toolbar->hide();
    m_toolbar->setParent(this);
    m_toolbar->hide();
    m_toolbar->setScreenWidth(home.width());

    // 2. The screen's size, on top of everything, see-through where nothing is drawn.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAutoFillBackground(false);
    // Has to be set before the native window is created, because the window's alpha channel is
    // settled at that moment.
    setAttribute(Qt::WA_TranslucentBackground, true);
    setGeometry(area);
    setFixedSize(area.size());

    // 3. The graphics view over the whole layer, holding nothing and letting the mouse through.
    m_view = new QGraphicsView(this);
    m_view->setObjectName(QStringLiteral("NCScreenWhiteboardWidget_View"));
    m_view->setGeometry(0, 0, area.width(), area.height());
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setCacheMode(QGraphicsView::CacheBackground);
    m_view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    // The view covers the whole layer; without this it would receive the presses meant for the
    // layer's own mouse handlers.
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_view->setStyleSheet(QStringLiteral("background:transparent;"));
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scene = new QGraphicsScene(this);
    m_scene->setSceneRect(0, 0, area.width(), area.height());
    m_view->setScene(m_scene);

    // 5. The text box.
    m_textBox = new QTextEdit(this);
    m_textBox->setObjectName(QStringLiteral("NCScreenWhiteboardWidget_Edit"));
    m_textBox->setStyleSheet(QStringLiteral(
        "#NCScreenWhiteboardWidget_Edit{background: #FFFFFF; border-radius: 0px;border:1px solid blue;}"));
    m_textBox->hide();

    // 6. Cursor, focus, the toolbar's requests, the text box.
    m_cursor = cursorOfTool(m_tool);
    setCursor(m_cursor);
    // The layer needs keyboard focus for Escape to reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setFocus();
    // mouseReleaseEvent calls this with a global position once a rectangle has been drawn.
    m_movePointer = [](const QPoint& point) { QCursor::setPos(point); };
    NCScreenFloatingWidget* bar = m_toolbar;
    connect(bar, &NCScreenFloatingWidget::clickPaintState, this, &NCScreenWhiteboardWidget::onToolClickPaintState);
    connect(bar, &NCScreenFloatingWidget::clickUnMake, this, &NCScreenWhiteboardWidget::onToolClickUnMake);
    connect(bar, &NCScreenFloatingWidget::menuColorSelected, this, &NCScreenWhiteboardWidget::onToolMenuColorSelected);
    connect(bar, &NCScreenFloatingWidget::setFontSize, this, &NCScreenWhiteboardWidget::onToolMenuFontSizeChanged);
    connect(bar, &NCScreenFloatingWidget::setPaintType, this, &NCScreenWhiteboardWidget::onSetPaintType);
    connect(bar, &NCScreenFloatingWidget::clearPaint, this, &NCScreenWhiteboardWidget::onToolClearPainter);
    connect(bar, &NCScreenFloatingWidget::clickStopSharing, this, &NCScreenWhiteboardWidget::onToolClickStopSharing);
    connect(bar, &NCScreenFloatingWidget::menuShareFuncSelected, this,
            &NCScreenWhiteboardWidget::onToolMenuShareFuncSelected);
    connect(bar, &NCScreenFloatingWidget::screenToolSetMeetingConfig, this,
            &NCScreenWhiteboardWidget::onToolSetMeetingConfig);
    connect(bar, &NCScreenFloatingWidget::screenToolAudioClick, this, &NCScreenWhiteboardWidget::screenToolOperateAudio);
    connect(bar, &NCScreenFloatingWidget::screenToolVideoClick, this, &NCScreenWhiteboardWidget::screenToolOperateVideo);
    // Each edit goes straight into m_drawing, so closing the box has no text left to copy.
    connect(m_textBox, &QTextEdit::textChanged, this, &NCScreenWhiteboardWidget::onTextChanged);
    // Moves must arrive with no button held as well, or mouseMoveEvent could not bring back a
    // hidden toolbar on hover.
    setMouseTracking(true);

    // 7. Media buttons on; the layer's frame.
    m_toolbar->setShowMedia(true);
    // A sheet without a selector also reaches child widgets. The toolbar and the text box keep
    // their own borders because a widget's own sheet wins over an inherited one.
    setStyleSheet(QStringLiteral("border: 3px solid #27BFFD;"));

    // 8. Desktops without a compositor.
    m_toolbar->installEventFilter(this);
    m_textBox->installEventFilter(this);
    m_pointerKeeper = new QTimer(this);
    m_pointerKeeper->setInterval(500);
    connect(m_pointerKeeper, &QTimer::timeout, this, &NCScreenWhiteboardWidget::holdPointer);
    // The drawing's pixels and the cut follow the compositor.
    connect(kelo::xdesk::CompositorWatch::instance(), &kelo::xdesk::CompositorWatch::runningChanged, this, [this] {
        // The repaint is needed as well as the new shape, since paintEvent hardens the pixels only
        // while no compositor runs.
        update();
        scheduleShape();
    });
}

NCScreenWhiteboardWidget::~NCScreenWhiteboardWidget() {
    // stopScreenTool deletes later, so a new layer may already be registered when this one dies;
    // the check keeps that one in place.
    if (g_layer == this)
        g_layer = nullptr;
}

// ---- plain operations

void NCScreenWhiteboardWidget::setShareStatus(const bool& sharing, bool animate) {
    if (m_toolbar != nullptr) {
        m_toolbar->setVisible(sharing);
        m_toolbar->pullDown(sharing, animate);
        m_toolbar->setMeetingCode(NCSDKAdapter::getAdapter()->getInviteCode());
    }
    setVisible(sharing);
    // The drawing goes with the share, so the next one starts on an empty layer.
    if (!sharing)
        onToolClearPainter();
}

void NCScreenWhiteboardWidget::setShowMedia(bool show) {
    if (m_toolbar != nullptr)
        m_toolbar->setShowMedia(show);
}

void NCScreenWhiteboardWidget::setAudioStatus(bool open) {
    if (m_toolbar != nullptr)
        m_toolbar->setAudioStatus(open);
}

void NCScreenWhiteboardWidget::setVideoStatus(bool open) {
    xlog::logi("PC_APP:%d:[%s]: NCScreenWhiteboardWidget-setVideoStatus isOpen = %d", __LINE__,
               "NCScreenWhiteboardWidget::setVideoStatus", open ? 1 : 0);
    if (m_toolbar != nullptr)
        m_toolbar->setVideoStatus(open);
}

void NCScreenWhiteboardWidget::setMeetingCode(const QString& code) {
    if (m_toolbar != nullptr)
        m_toolbar->setMeetingCode(code);
}

void NCScreenWhiteboardWidget::setMeetingTime(const QString& time) {
    if (m_toolbar != nullptr)
        m_toolbar->setMeetingTime(time);
}

void NCScreenWhiteboardWidget::setShareHdStatus(bool hd) {
    if (m_toolbar != nullptr)
        m_toolbar->setShareHdStatus(hd);
}

void NCScreenWhiteboardWidget::stopScreenTool() {
    const char* method = "NCScreenWhiteboardWidget::stopScreenTool";
    xlog::logi("PC_APP:%d:[%s]: stopScreenTool_begin", __LINE__, method);
    if (g_layer != nullptr) {
        g_layer->hide();
        // Deleted from the event loop, so a signal handler of the layer that is still on the call
        // stack can return first.
        g_layer->deleteLater();
        g_layer = nullptr;
    }
    if (m_toolbar != nullptr) {
        m_toolbar->hide();
        m_toolbar->deleteLater();
        // The object outlives this call until the deferred delete, and the null pointer makes the
        // other methods skip the toolbar meanwhile.
        m_toolbar = nullptr;
    }
    xlog::logi("PC_APP:%d:[%s]: stopScreenTool_end", __LINE__, method);
}

// ---- the toolbar's requests

void NCScreenWhiteboardWidget::centreToolbar() {
    // Also sets y to 0, the toolbar's pulled-down position. A layer 1920 wide and a toolbar 600
    // wide give x = 660.
    if (m_toolbar != nullptr)
        m_toolbar->move((width() - m_toolbar->width()) / 2, 0);
}

void NCScreenWhiteboardWidget::onToolClickPaintState(bool bIsPaint) {
    centreToolbar();
    // The repaint that follows changes the background's alpha and queues applyShape, which is how
    // the new mode reaches the input shape and the pointer grab.
    m_annotating = bIsPaint;
    update();
    if (!bIsPaint) {
        if (m_toolbar != nullptr)
            m_toolbar->show();
        hideTextBox();
    } else {
        // Makes this the active window, so that key presses, Escape among them, arrive here.
        activateWindow();
        if (m_toolbar != nullptr)
            m_toolbar->show();
    }
}

void NCScreenWhiteboardWidget::onToolClickUnMake() {
    if (!m_drawing.undo())
        return;
    // The last rectangle may be a different one after an undo; dropping the selection makes the
    // next press start a new rectangle, not drag that one.
    m_rectangleSelected = false;
    update();
}

void NCScreenWhiteboardWidget::onToolClearPainter() {
    m_drawing.clear();
    m_rectangleSelected = false;
    // Ends a drag in progress, so later moves add nothing to the emptied drawing.
    m_drawingShape = false;
    m_scene->clear();
    update();
}

void NCScreenWhiteboardWidget::applyTextBoxLook() {
    // Font and palette are the widget's defaults, while setTextColor and setCurrentFont set the
    // format of the characters typed next; both are needed for the box to look the same
    // throughout.
    m_textBox->setFont(NCTheme::getFont(m_fontSize));
    QPalette palette = m_textBox->palette();
    palette.setColor(QPalette::Text, QColor(m_color));
    m_textBox->setPalette(palette);
    m_textBox->setTextColor(QColor(m_color));
    m_textBox->setCurrentFont(NCTheme::getFont(m_fontSize));
}

void NCScreenWhiteboardWidget::onToolMenuColorSelected(QString strColor) {
    m_color = strColor;
    m_textBox->setTextColor(QColor(m_color));
    if (m_textBox->isVisible()) {
        applyTextBoxLook();
        // The whole text takes the new look; a text that undo or clear removed stays removed.
        if (m_drawing.restyleOpenText(m_color, m_fontSize)) {
            // Setting the text again fires textChanged, so onTextChanged stores it with the new
            // look. It also puts the cursor at the start, hence the move to the end.
            m_textBox->setPlainText(m_textBox->toPlainText());
            m_textBox->moveCursor(QTextCursor::End);
        }
    }
    setFocus();
}

void NCScreenWhiteboardWidget::onToolMenuFontSizeChanged(int nSize) {
    // With the box closed the size is only remembered and applies from the next text on; texts
    // already closed keep theirs.
    m_fontSize = nSize;
    if (m_textBox->isVisible()) {
        applyTextBoxLook();
        if (m_drawing.restyleOpenText(m_color, m_fontSize)) {
            m_textBox->setPlainText(m_textBox->toPlainText());
            m_textBox->moveCursor(QTextCursor::End);
        }
    }
}

void NCScreenWhiteboardWidget::onSetPaintType(int nType) {
    m_tool = nType;
    // Kept apart from the cursor shown, because mouseReleaseEvent may show the move cursor and
    // restoreCursor needs this one to return to.
    m_cursor = cursorOfTool(m_tool);
    setCursor(m_cursor);
    update();
    hideTextBox();
    setFocus();
}

void NCScreenWhiteboardWidget::onToolClickStopSharing() { emit screenToolStopSharing(); }

void NCScreenWhiteboardWidget::onToolMenuShareFuncSelected(QString strColor) { emit screenToolOperateShareFunc(strColor); }

void NCScreenWhiteboardWidget::onToolSetMeetingConfig(bool bAutoAdjustShare) {
    NCSDKAdapter::getAdapter()->setMeetingConfig(bAutoAdjustShare, true, false);
}

// ---- the text box

QPoint NCScreenWhiteboardWidget::textBoxBaseline() const {
    // The first line as the box lays it out, before any scrolling: where it was typed.
    QTextDocument* document = m_textBox->document();
    // Adds the line's offset and ascent to the block's corner. A block at (4, 4) with its line at
    // (0, 0) and an ascent of 15 gives (4, 19) in the viewport; if the viewport's corner lies at
    // (95, 84) in the layer, the result is (99, 103).
    const QTextBlock first = document->firstBlock();
    const QRectF block = document->documentLayout()->blockBoundingRect(first);
    QPointF start = block.topLeft();
    const QTextLayout* layout = first.layout();
    if (layout != nullptr && layout->lineCount() > 0) {
        const QTextLine line = layout->lineAt(0);
        start += QPointF(line.x(), line.y() + line.ascent());
    } else {
        // A block not laid out yet has no line to ask, so the current font's ascent stands in.
        start.ry() += QFontMetricsF(m_textBox->currentFont()).ascent();
    }
    return m_textBox->viewport()->mapTo(this, start.toPoint());
}

void NCScreenWhiteboardWidget::hideTextBox() {
    // Read before hiding, as it decides on the placing and the repaint. The text must be placed
    // before closeText ends it; closeText itself runs even when no box was open.
    const bool wasOpen = m_textBox->isVisible();
    if (wasOpen) {
        // The text stays where the box showed it.
        m_drawing.placeOpenText(textBoxBaseline());
        m_textBox->hide();
    }
    m_drawing.closeText();
    // The layer draws the text the box showed.
    if (wasOpen)
        update();
}

void NCScreenWhiteboardWidget::onTextChanged() {
    // Changes made while the box is hidden are not typing and must not reach the drawing.
    if (!m_textBox->isVisible())
        return;
    m_drawing.setOpenText(m_textBox->toPlainText(), m_color, m_fontSize);
}

// ---- input

void NCScreenWhiteboardWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_annotating) {
        if (m_toolbar != nullptr)
            m_toolbar->resetPaintTools();
        // resetPaintTools emits nothing, so the layer has to leave annotation mode itself. This
        // also closes an open text box but keeps the drawing.
        onToolClickPaintState(false);
        clearFocus();
        emit sigScreenBoardClearFoucs();
    }
}

void NCScreenWhiteboardWidget::mousePressEvent(QMouseEvent* event) {
    NCWidget::mousePressEvent(event);
    event->accept();
    if (event->button() == Qt::LeftButton && m_annotating) {
        const QPoint point = event->pos();
        switch (m_tool) {
        case kPenTool:
            hideTextBox();
            m_drawingShape = true;
            m_drawing.beginStroke(point, m_color);
            break;
        case kRectangleTool:
            hideTextBox();
            m_drawingShape = true;
            // The rectangle just drawn stays selected: a press inside it grabs it for moving. A
            // press and release outside only drop the selection, and the press after that draws a
            // new rectangle.
            if (m_rectangleSelected) {
                if (m_drawing.lastRectangle().contains(point))
                    m_dragAnchor = point;
            } else {
                m_drawing.beginRectangle(point, m_color);
            }
            break;
        case kTextTool:
            if (m_textBox->isVisible()) {
                // A click ends typing; the text typed so far stays.
                hideTextBox();
                update();
                return;
            }
            update();
            m_drawing.beginText(point, m_color, m_fontSize);
            // The offset brings the first line close to the pointer: a click at (100, 100) puts
            // the box at (94, 83).
            m_textBox->setGeometry(point.x() - 6, point.y() - 17, 450, 250);
            applyTextBoxLook();
            // Shown before it is cleared, because onTextChanged ignores a hidden box and the text
            // of an earlier use may still be in it.
            m_textBox->show();
            m_textBox->setFocus();
            m_textBox->clear();
            // Clearing can reset the current character format, so the look is applied a second
            // time.
            applyTextBoxLook();
            break;
        default:
            break;
        }
    }
    if (m_toolbar != nullptr)
        m_toolbar->raise();
}

void NCScreenWhiteboardWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->pos();
    if (m_toolbar != nullptr && m_toolbar->isHidden()) {
        const int left = (width() - m_toolbar->width()) / 2;
        const int right = (width() + m_toolbar->width()) / 2;
        // For a layer 1920 wide and a toolbar 600 wide, the pointer must be at x 661 to 1259 and
        // in the top 100 rows.
        if (point.x() > left && point.x() < right && point.y() < kRevealHeight)
            m_toolbar->show();
    }
    if (!m_drawingShape)
        return;
    if (m_tool == kPenTool) {
        if (m_drawing.addStrokePoint(point))
            update();
    } else if (m_tool == kRectangleTool) {
        if (m_rectangleSelected) {
            if (m_drawing.lastRectangle().contains(point)) {
                // Moves by the step since the last event, which is why the anchor follows: from
                // anchor (50, 50) a pointer at (53, 52) shifts the rectangle by (3, 2).
                m_drawing.moveRectangle(point - m_dragAnchor);
                m_dragAnchor = point;
            }
            update();
        } else if (m_drawing.setRectangleCorner(point)) {
            update();
        }
    }
}

void NCScreenWhiteboardWidget::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->pos();
    if (m_drawingShape) {
        if (m_tool == kPenTool) {
            m_drawing.addStrokePoint(point);
        } else if (m_tool == kRectangleTool && !m_rectangleSelected && m_drawing.setRectangleCorner(point)) {
            // The pointer goes to the middle of a rectangle drawn from its top-left corner.
            const QRect drawn = m_drawing.lastRectangle();
            // The release point is the bottom-right corner, so half the size is taken off: a
            // release at (300, 200) after a 100 by 60 rectangle moves the pointer to (250, 170).
            m_movePointer(event->globalPos() - QPoint(drawn.width() / 2, drawn.height() / 2));
            m_rectangleSelected = true;
        }
        m_drawingShape = false;
        update();
    }
    // Tests where the button was released, not where the pointer was moved to. A release outside
    // the rectangle falls through and ends the selection.
    if (m_rectangleSelected && m_tool == kRectangleTool && m_drawing.lastRectangle().contains(point)) {
        setCursor(Qt::SizeAllCursor);
        return;
    }
    restoreCursor();
    m_rectangleSelected = false;
}

void NCScreenWhiteboardWidget::restoreCursor() { setCursor(m_cursor); }

// ---- desktops without a compositor

void NCScreenWhiteboardWidget::scheduleShape() {
    // Requests made before the timer fires share one applyShape, which then sees the final state
    // of the drawing and the children.
    if (m_shapePending)
        return;
    m_shapePending = true;
    QTimer::singleShot(0, this, &NCScreenWhiteboardWidget::applyShape);
}

QRegion NCScreenWhiteboardWidget::shownRegion() const {
    // In logical pixels, for the input shape only; cutRegion works in device pixels.
    QImage pixels(size(), QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read.
        QPainter shapes(&pixels);
        m_drawing.paint(shapes, [](int size) { return NCTheme::getFont(size); });
    }
    QRegion region(QBitmap::fromImage(pixels.createAlphaMask()));
    if (m_toolbar != nullptr && m_toolbar->isVisibleTo(this))
        region += m_toolbar->geometry();
    if (m_textBox->isVisibleTo(this))
        region += m_textBox->geometry();
    return region;
}

QRegion NCScreenWhiteboardWidget::cutRegion() {
    const qreal ratio = devicePixelRatioF();
    QRegion region = m_drawnPixels;
    if (m_toolbar != nullptr && m_toolbar->isVisibleTo(this)) {
        // The toolbar's see-through sides and rounded corners are left out.
        QImage bar(m_toolbar->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        bar.setDevicePixelRatio(ratio);
        bar.fill(Qt::transparent);
        // DrawChildren alone leaves out the toolbar's window background, which would otherwise
        // fill the see-through parts.
        m_toolbar->render(&bar, QPoint(), QRegion(), QWidget::DrawChildren);
        const QPoint at = toDevice(m_toolbar->geometry(), ratio).topLeft();
        region += opaquePixels(bar).translated(at);
    }
    if (m_textBox->isVisibleTo(this))
        region += toDevice(m_textBox->geometry(), ratio);
    return region;
}

void NCScreenWhiteboardWidget::applyShape() {
    // Cleared before any early return, or no later request could be queued.
    m_shapePending = false;
    // A hidden layer needs no shape; showEvent queues a new one.
    if (!isVisible() || windowHandle() == nullptr)
        return;
    using kelo::xdesk::Shape;
    if (kelo::xdesk::CompositorWatch::instance()->isRunning()) {
        // If clearing fails, m_shaped stays true and the next call tries again.
        if (m_shaped && kelo::xdesk::clearWindowShape(windowHandle())) {
            m_shaped = false;
            m_cut = QRegion();
        }
        // X gives the layer every press inside it, its see-through pixels included: outside
        // annotation mode it takes them only on its drawing, toolbar and text box, so the windows
        // beneath (the meeting window among them) stay usable.
        if (m_annotating)
            kelo::xdesk::clearWindowShape(windowHandle(), Shape::Input);
        else
            kelo::xdesk::setWindowShape(windowHandle(), shownRegion(), Shape::Input);
    } else {
        // The bounding shape cuts the presses too.
        kelo::xdesk::clearWindowShape(windowHandle(), Shape::Input);
        const QRegion cut = cutRegion();
        const WId native = winId();
        // A recreated native window has a new id and carries no cut, so an equal region must still
        // be applied to it.
        const bool same = m_shaped && native == m_cutWindow;
        // An unchanged cut must be skipped: the update below leads to paintEvent, which queues
        // applyShape again, and without this test the two would go round for ever.
        if ((!same || cut != m_cut) && kelo::xdesk::setWindowShapeInDevicePixels(windowHandle(), cut)) {
            // What the new cut shows is painted again after it, so that the server shows the
            // layer's pixels there and none left from an earlier cut.
            const QRegion changed = same ? cut.xored(m_cut) : cut;
            m_shaped = true;
            m_cut = cut;
            m_cutWindow = native;
            if (!changed.isEmpty())
                update(toLogical(changed.boundingRect(), devicePixelRatioF()));
        }
    }
    holdPointer();
}

void NCScreenWhiteboardWidget::holdPointer() {
    // The grab is wanted only in annotation mode with a cut window, where presses beside the
    // drawing would otherwise go to the windows beneath.
    const bool hold = m_annotating && m_shaped && isVisible() && windowHandle() != nullptr;
    if (!hold) {
        // The running timer marks a grab taken here, so it is given up once and only if it was
        // taken.
        if (m_pointerKeeper->isActive()) {
            m_pointerKeeper->stop();
            if (windowHandle() != nullptr)
                windowHandle()->setMouseGrabEnabled(false);
        }
        return;
    }
    // Started even while a menu is open; the next tick, half a second later, tries again and takes
    // the pointer back once the menu has closed.
    m_pointerKeeper->start();
    // A menu of the toolbar holds the pointer while it is open; it is taken back afterwards.
    if (QApplication::activePopupWidget() == nullptr)
        windowHandle()->setMouseGrabEnabled(true);
}

void NCScreenWhiteboardWidget::showEvent(QShowEvent* event) {
    NCWidget::showEvent(event);
    scheduleShape();
}

void NCScreenWhiteboardWidget::hideEvent(QHideEvent* event) {
    NCWidget::hideEvent(event);
    // applyShape returns early for a hidden window, so the grab has to be released from here.
    holdPointer();
}

bool NCScreenWhiteboardWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_toolbar || watched == m_textBox) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            // Only watches: the event still goes on to its widget unless the base class filters
            // it.
            scheduleShape();
            break;
        default:
            break;
        }
    }
    return NCWidget::eventFilter(watched, event);
}

// ---- paint

void NCScreenWhiteboardWidget::paintEvent(QPaintEvent* event) {
    NCWidget::paintEvent(event);
    QPainter painter(this);
    // Fully transparent pixels let presses through to the windows beneath: in annotation mode
    // the layer is white of alpha 1 everywhere and takes every press.
    painter.fillRect(rect(), QColor(255, 255, 255, m_annotating ? 1 : 0));
    const qreal ratio = devicePixelRatioF();
    // The buffer is reused until the size or the pixel ratio changes; 1280 by 720 at ratio 1.5
    // needs 1920 by 1080.
    if (m_pixels.size() != size() * ratio) {
        m_pixels = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        m_pixels.setDevicePixelRatio(ratio);
    }
    m_pixels.fill(Qt::transparent);
    {
        QPainter shapes(&m_pixels);
        // The last argument is false while the text box is shown, so the open text is not painted
        // a second time behind it.
        m_drawing.paint(
            shapes, [](int size) { return NCTheme::getFont(size); }, !m_textBox->isVisibleTo(this));
    }
    if (!kelo::xdesk::CompositorWatch::instance()->isRunning()) {
        // Hardening comes first, so the region taken next includes the pixels it made opaque.
        hardenPixels(m_pixels);
        m_drawnPixels = opaquePixels(m_pixels);
    }
    painter.drawImage(0, 0, m_pixels);
    // The drawing may have changed: where no compositor runs the window follows it.
    scheduleShape();
}
