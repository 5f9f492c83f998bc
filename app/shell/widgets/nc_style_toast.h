// NCStyleToast: short notices over a window of the program.
//
// A plain toast (style 0) is a dark strip with white text that slides down near the top of its
// parent and hides itself at the sixth tick of the process-wide ToastTimer after it was shown;
// a sticky toast (style 1) stays until a rule removes it and, given a function text, becomes the
// white function toast with an action link and a close cross. At most three toasts are stacked;
// all toasts of the process share one list (index 0 on top), through which the slots below
// find and remove the sticky ones. Messages are compared as translated texts.
#pragma once

#include <QList>
#include <QString>

#include "shell/widgets/nc_widget.h"

class NCButton;
class NCLabel;

class NCStyleToast : public NCWidget {
    Q_OBJECT
public:
    enum Style { Plain = 0, Sticky = 1 };

    NCStyleToast(QWidget* parent, int style);
    // Empties the shared list, so no rule ever reaches a destroyed toast.
    ~NCStyleToast() override;

    // A hidden toast whose content is built for its style; the meeting window keeps such toasts
    // as endpoints of its signals.
    static NCStyleToast* createFuncToast(QWidget* parent, int style);

    // Shows message m, with the function text f for a function toast (empty for a plain one).
    // displayMs is not used: toasts expire by ticks. With animate the toast is listed and slides
    // into the stack; without it the caller places and shows it.
    void setMsgOnAnimation(const QString& message, const QString& funcText, int displayMs, bool animate);
    // "border: 0px solid red; color: MSGCOLOR;" with the colour; nothing before the content exists.
    void setMsgColor(const QString& color);
    // Kind 0 centres the toast in its parent (and forgets the list when it starts with the
    // meeting-creation notice); other kinds do nothing.
    void moveToCenter(int kind);
    // Centres every listed toast horizontally in this toast's parent, keeping its y.
    void updateToastPos();

    int style() const { return m_style; }
    QString text() const;
    NCLabel* messageLabel() const { return m_label; }
    NCButton* funcButton() const { return m_funcButton; }
    NCButton* closeButton() const { return m_closeButton; }
    int tickCount() const { return m_tickCount; }

    // The shared list, top of the stack first.
    static QList<NCStyleToast*> listedToasts();
    // Duration of the slide in milliseconds, 300 unless a test shortens it.
    static void setSlideDuration(int ms);
    static int slideDuration();

signals:
    void funcToastHidden(bool closed);
    void funcTypeSignals(int type);

public slots:
    void onFuncBtnHidden();
    void onFunvBtnClicked();
    void onFuncToast(int nType);
    void onFuncToast();
    void onOfflineToast(bool bIsOffline);
    void onReConnectSvrToast(bool bIsOfflineSvr);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void onToastTimeOut();

private:
    void initView(int style);
    void onSlideAnimation();
    void addPropertyAnimation(NCStyleToast* target, int width, int startY, int endY);
    // Hides the first listed toast and takes it out, when it is of style 1.
    void removeFirstSticky();

    QWidget* m_parent;
    int m_style;
    NCLabel* m_label = nullptr;
    NCButton* m_funcButton = nullptr;
    NCButton* m_closeButton = nullptr;
    int m_height = 44;
    int m_fontSize = 17;
    int m_margin = 25;
    int m_y1 = 0;
    int m_y2 = 0;
    int m_y3 = 0;
    int m_tickCount = 0;
    // Shows since the toast last expired: each counts once per tick.
    int m_tickWeight = 0;
};
