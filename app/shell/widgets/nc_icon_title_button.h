// Buttons of the meeting toolbars.
//
// NCIconTitleButton is the 58 x 56 button of the meeting bottom bar: an icon over a title, an
// optional more-arrow at its right, an error badge on the icon, an on/off state and a popup that
// points at it. IconTitleButton is the same kind of button for the meeting toolbar's own buttons
// (speaker, invite, layout mode), with a hover background it can switch off and a popup of its
// own kind (ArrowWigdet). NCIconToolButton is the 28 x 28 icon button of the share toolbar.
//
// A button does not decide whether a click counts: its owner does, and keeps the time of the
// last click it accepted in the button (the bottom bar refuses a click within 200 ms of it).
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>

#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_widget.h"

class NCButton;
class NCLabel;

class NCIconTitleButton : public NCWidget {
    Q_OBJECT
public:
    explicit NCIconTitleButton(QWidget* parent = nullptr);
    ~NCIconTitleButton() override;

    void setIcons(const QString& on, const QString& off, const QString& disabled);
    // The icon button's normal image, and hover for its hover and pressed images; normal becomes
    // the on path.
    void setIcon(const QString& normal, const QString& hover);
    void setStatus(bool status);
    bool getStatus() const { return m_status; }
    void setDisable(bool disabled);
    bool getDisable() const { return m_disabled; }
    void setTitle(const QString& text);
    void setTitleColor(const QString& colorName);
    void setMoreIcons(const QString& normal, const QString& hover, const QString& pressed, const QString& disabled);
    void setMoreButtonHidden(bool hidden);
    NCButton* getMoreButton() const { return m_more; }
    // Shows the error badge in the icon's top-right corner.
    void showErrorButton();
    void setErrorButtonHidden(bool hidden);
    NCButton* getErrorButton() const { return m_error; }
    NCButton* getIconButton() const { return m_icon; }
    NCLabel* getTitleLabel() const { return m_title; }

    // The popup: an arrow panel with the given parent holding content.
    void initArrowWidget(QWidget* content, int arrowWidth, int arrowHeight, bool arrowOnTop, QWidget* parent);
    // The popup's fixed size, its arrow in the middle.
    void setArrowWidgetSize(int width, int height);
    // Moves the popup so that its arrow's tip is at (x, y) of the popup's parent.
    void moveArrowWidget(int x, int y);
    NCArrowWidget* getArrowWidget() const { return m_arrow; }

    void setLastClickSec(int64_t sec) { m_lastClickSec = sec; }
    int64_t getLastClickSec() const { return m_lastClickSec; }
    void setLastClickMsec(int64_t msec) { m_lastClickMsec = msec; }
    int64_t getLastClickMsec() const { return m_lastClickMsec; }

signals:
    void clickAction();
    void moreBtnClickAction();
    void errBtnClickAction();
    // The on/off state changed (setStatus with the other state), whoever set it.
    void statusChanged(bool status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshIcon();
    void applyTitleColor();

    NCButton* m_icon = nullptr;
    NCButton* m_more = nullptr;
    NCButton* m_error = nullptr;
    NCLabel* m_title = nullptr;
    QString m_onIcon;
    QString m_offIcon;
    QString m_disabledIcon;
    bool m_status = false;
    bool m_disabled = false;
    int m_iconSize = 36;
    int m_width = 58;
    int64_t m_lastClickSec = 0;
    int64_t m_lastClickMsec = 0;
    NCArrowWidget* m_arrow = nullptr;
    QString m_moreNormal = QStringLiteral(":/theme/show_more_normal.png");
    QString m_moreHover = QStringLiteral(":/theme/show_more_normal.png");
    QString m_morePressed = QStringLiteral(":/theme/show_more_selected.png");
    QString m_moreDisabled = QStringLiteral(":/theme/show_more_disabel.png");
    QString m_titleColor;
};

// The popup of IconTitleButton.
class ArrowWigdet : public NCArrowWidget {
    Q_OBJECT
public:
    explicit ArrowWigdet(QWidget* parent = nullptr);
    ~ArrowWigdet() override;

    // Arrow size and side, the content laid in, then the popup becomes a child of parent (it
    // keeps its frameless flag).
    void init(QWidget* content, int arrowWidth, int arrowHeight, bool arrowOnTop, QWidget* parent);
    // Fixed size, the arrow in the middle.
    void setArrowWidgetSize(int width, int height);
};

class IconTitleButton : public NCWidget {
    Q_OBJECT
public:
    explicit IconTitleButton(QWidget* parent = nullptr);
    ~IconTitleButton() override;

    void setIconTitle(const QString& normal, const QString& title, const QColor& titleColor,
                      const QString& hover = QString(), const QString& pressed = QString(),
                      const QString& disabled = QString());
    // Hover enabled: the button restyles itself on enter, leave and resize at all. No hover:
    // entering keeps the background (leaving still whitens it).
    void setHoverEnable(bool enable) { m_hoverEnabled = enable; }
    bool hoverEnabled() const { return m_hoverEnabled; }
    void setNoHover(bool noHover) { m_noHover = noHover; }
    bool noHover() const { return m_noHover; }
    void setSmallTriangleIcons(const QString& normal, const QString& hover, const QString& pressed,
                               const QString& disabled);
    void setSmallTriangleHidden(bool hidden);
    NCButton* getSmallTriangleBtn() const { return m_triangle; }
    NCButton* getIconButton() const { return m_icon; }
    NCButton* getErrorButton() const { return m_error; }
    NCLabel* getTitleLabel() const { return m_title; }
    QColor titleColor() const { return m_titleColor; }

    void initArrowWidget(QWidget* content, int arrowWidth, int arrowHeight, bool arrowOnTop, QWidget* parent);
    void setArrowWidgetSize(int width, int height);
    void setArrowWidgetColor(int r, int g, int b, int a);
    // Points the popup's arrow at (x, y) (NCArrowWidget::moveToPos).
    void moveArrowWidget(int x, int y);
    ArrowWigdet* getArrowWidget() const { return m_arrows[0]; }

    void setLastClickTime(int64_t sec) { m_lastClickTime = sec; }
    int64_t getLastClickTime() const { return m_lastClickTime; }

signals:
    void iconTitleBtnClick();
    void smallTriangleBtnClick();
    void errIconBtnClick();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTitleColor();
    void whiten();

    NCButton* m_icon = nullptr;
    NCButton* m_triangle = nullptr;
    NCButton* m_error = nullptr;
    NCLabel* m_title = nullptr;
    QString m_triangleNormal = QStringLiteral(":/theme/show_more_normal.png");
    QString m_triangleHover = QStringLiteral(":/theme/show_more_normal.png");
    QString m_trianglePressed = QStringLiteral(":/theme/show_more_selected.png");
    QString m_triangleDisabled = QStringLiteral(":/theme/show_more_disabel.png");
    ArrowWigdet* m_arrows[3] = {nullptr, nullptr, nullptr};
    QColor m_titleColor;
    bool m_hoverEnabled = true;
    bool m_noHover = false;
    int64_t m_lastClickTime = 0;
};

class NCIconToolButton : public NCWidget {
    Q_OBJECT
public:
    explicit NCIconToolButton(QWidget* parent = nullptr);
    ~NCIconToolButton() override;

    void setIcons(const QString& on, const QString& off, const QString& disabled);
    void setStatus(bool status);
    bool getStatus() const { return m_status; }
    // The icon button's normal image, and hover for its hover, pressed and disabled images.
    void setIcon(const QString& normal, const QString& hover);
    // Text of the hidden title.
    void setTitle(const QString& text);
    NCButton* getIconButton() const { return m_icon; }
    NCLabel* getTitleLabel() const { return m_title; }

signals:
    void clickAction();

private:
    void refreshIcon();

    NCButton* m_icon = nullptr;
    NCLabel* m_title = nullptr;
    QString m_onIcon;
    QString m_offIcon;
    QString m_disabledIcon;
    bool m_status = false;
    int m_iconSize = 28;
    int m_width = 28;
};
