// NCContentWidget keeps one content widget stretched over its area; NCTitleBar is the 32 px bar
// that frameless windows draw themselves: title, centred tip, a free slot and up to three window
// buttons acting on the window it belongs to, which it also moves when dragged.
//
// The bar recognises its window by object name: "NCAppMainWindow" minimises on maximise,
// "NCMeetingWidget" toggles its own maximised geometry, "NCUpdaterWidget" closes by its own rule.
#pragma once

#include <QPoint>
#include <QRect>

#include "shell/widgets/nc_widget.h"

class NCButton;
class NCLabel;
class QHBoxLayout;

class NCContentWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCContentWidget(QWidget* parent = nullptr, bool frameless = false);
    ~NCContentWidget() override;

    // A null widget is ignored; the old content is deleted later.
    void setContentWidget(QWidget* widget);
    QWidget* getContentWidget() const { return m_content; }
    void fitContentWidget();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content = nullptr;
};

class NCTitleBar : public NCContentWidget {
    Q_OBJECT
public:
    enum Button : uint32_t { MaxButton = 1, MinButton = 2, CloseButton = 4 };

    NCTitleBar(QWidget* window, uint32_t kind);
    ~NCTitleBar() override;

    // Title elided to the window width minus 100; tip shown centred in red.
    void setTitle(const QString& title, const QString& tip = QString());
    void setBackgroundColor(const QColor& color);
    void setCloseParent(bool closeParent) { m_closeParent = closeParent; }
    void setMinEnable(bool enable) { m_minEnabled = enable; }
    bool isMax() const { return m_isMax; }
    void setTitleColor(const QColor& color);
    void setTitleFont(const QFont& font);
    int getTitleWidth() const;
    NCContentWidget* getCenterWidget() const { return m_slot; }

    NCLabel* titleLabel() const { return m_title; }
    NCLabel* tipLabel() const { return m_tip; }
    NCButton* minButton() const { return m_min; }
    NCButton* maxButton() const { return m_max; }
    NCButton* closeButton() const { return m_close; }

    // The meeting window's restored geometry (frame of 20 px around the video included) on a
    // primary screen whose available area is available.
    static QRect meetingRestoreGeometry(const QSize& available);
    // Its maximised geometry: the available area grown by the 20 px frame on each side.
    static QRect meetingMaximizedGeometry(const QSize& available);

signals:
    void maxButtonClick();
    void minButtonClick();
    void closeButtonClick();
    void fullButtonClick();
    void minBtnInvalid();

public slots:
    void onMaxButtonClick();
    void onMinButtonClick();
    void onCloseButtonClick();
    void onFullButtonClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool windowIs(const char* name) const;
    void setMaxLook(bool restore);

    uint32_t m_kind;
    QWidget* m_window;
    QPoint m_dragOffset;
    NCLabel* m_title = nullptr;
    NCLabel* m_tip = nullptr;
    NCButton* m_min = nullptr;
    NCButton* m_max = nullptr;
    NCButton* m_close = nullptr;
    NCContentWidget* m_slot = nullptr;
    QHBoxLayout* m_row = nullptr;
    QHBoxLayout* m_titleRow = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
    bool m_isMax = false;
    bool m_closeParent = true;
    bool m_pressed = false;
    bool m_minEnabled = true;
};
