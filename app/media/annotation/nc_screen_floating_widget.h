// NCScreenFloatingWidget: the toolbar that hangs from the top edge of a shared screen. Its upper
// row holds the annotation tools (text, pen, rectangle), the colour and font-size pickers, undo
// and clear, optionally the microphone and camera switches, and the share-quality picker; its
// lower strip the elapsed time, the meeting code and the stop-sharing button.
//
// Every 10 s, when no drawing tool is selected and the pointer is below the screen's top 71 rows,
// the toolbar pulls itself up so that only the strip shows; hovering the strip brings it down for
// at least one more period. The period is read from the base library's monotonic clock at the
// toasts' one-second tick, so a test's manual clock drives it.
//
// GUI thread only. It calls nothing outside its own widgets: the annotation layer listens.
#pragma once

#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>

#include "shell/widgets/nc_widget.h"

class NCButton;
class NCIconToolButton;
class NCLabel;
class QAction;
class QMenu;

class NCScreenFloatingWidget : public NCWidget {
    Q_OBJECT
public:
    static constexpr int kHidePeriodMs = 10000;
    static constexpr int kUpY = -36;
    static constexpr int kRevealRows = 71;

    explicit NCScreenFloatingWidget(QWidget* parent = nullptr);
    ~NCScreenFloatingWidget() override;

    void setShowMedia(bool show);
    void setAudioStatus(bool open);
    void setVideoStatus(bool open);
    void setMeetingCode(const QString& code);
    void setMeetingTime(const QString& time);
    void setShareHdStatus(bool hd);
    // No tool selected; nothing emitted.
    void resetPaintTools();
    // Into view (y 0) or up (y -36, only the strip on the screen), centred on the screen.
    void pullDown(bool down, bool animate);

    // The width of the screen the toolbar hangs from (the layer's width; the primary screen's
    // until set).
    void setScreenWidth(int width) { m_screenWidth = width; }
    // Where the pointer is, in screen coordinates (tests replace it).
    void setPointerSource(std::function<QPoint()> source) { m_pointer = std::move(source); }

    bool isPainting() const { return m_painting; }
    bool isHideArmed() const { return m_hideArmed; }
    bool isUp() const { return y() == kUpY; }
    QMenu* colorMenu() const { return m_colorMenu; }
    QMenu* fontSizeMenu() const { return m_fontSizeMenu; }
    QMenu* qualityMenu() const { return m_qualityMenu; }

signals:
    void clickUnMake();
    void menuColorSelected(QString strColor);
    void setPaintType(int nType);
    void setFontSize(int nSize);
    void clearPaint();
    void clickPaintState(bool bIsPaint);
    void clickStopSharing();
    void screenToolAudioClick(bool bIsOpen);
    void screenToolVideoClick(bool bIsOpen);
    void menuShareFuncSelected(QString str);
    void screenToolSetMeetingConfig(bool bAutoAdjustShare);

private slots:
    void onColorSelected();
    void onFontSizeSelected();
    void onTextSelected();
    void onStopShare();
    void onUnMake();
    void onPaintFont();
    void onPaintPen();
    void onPaintRectangle();
    void onPaintClear();
    void onMenuColorSelected(QAction* action);
    void onMenuFontSizeSelected(QAction* action);
    void onMenuTextSelected(QAction* action);
    void onHideTimeOut();
    void onToolAudioClick();
    void onToolVideoClick();
    // The one-second tick: runs onHideTimeOut once a period has passed on the monotonic clock.
    void onClockTick();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildWidgets();
    void buildMenus();
    void toggleTool(NCIconToolButton* tool, int type);
    // The screen point where a group's menu opens.
    QPoint menuPosition(QWidget* group) const;
    QMenu* makeMenu(const QString& objectName);
    QAction* addMenuItem(QMenu* menu, QWidget* item, const QString& value);
    int screenWidth() const;

    bool m_painting = false;
    bool m_hideArmed = true;
    uint64_t m_nextHideMs = 0;
    int m_screenWidth = 0;
    std::function<QPoint()> m_pointer;

    NCIconToolButton* m_fontTool = nullptr;
    NCIconToolButton* m_penTool = nullptr;
    NCIconToolButton* m_rectangleTool = nullptr;
    NCWidget* m_colorGroup = nullptr;
    NCLabel* m_colorSwatch = nullptr;
    NCButton* m_colorArrow = nullptr;
    NCWidget* m_sizeGroup = nullptr;
    NCButton* m_sizeButton = nullptr;
    NCButton* m_unitButton = nullptr;
    NCButton* m_sizeArrow = nullptr;
    NCIconToolButton* m_undo = nullptr;
    NCIconToolButton* m_clear = nullptr;
    NCWidget* m_mediaGroup = nullptr;
    NCIconToolButton* m_audio = nullptr;
    NCIconToolButton* m_video = nullptr;
    NCWidget* m_qualityGroup = nullptr;
    NCButton* m_qualityButton = nullptr;
    NCButton* m_qualityArrow = nullptr;
    NCWidget* m_toolsRow = nullptr;
    NCWidget* m_bottomStrip = nullptr;
    NCLabel* m_timeLabel = nullptr;
    NCLabel* m_codeLabel = nullptr;
    NCButton* m_stopButton = nullptr;
    QMenu* m_colorMenu = nullptr;
    QMenu* m_fontSizeMenu = nullptr;
    QMenu* m_qualityMenu = nullptr;
};
