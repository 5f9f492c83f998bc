// The in-meeting chat over the video: a short stack of dark, semi-transparent bubbles, the newest
// at the bottom and at most three in view. MeetingChatWidget only shows what the bottom bar gives
// it; NCChatItemWidget is one bubble. A member's text is shown as written: it is HTML-escaped once
// before it goes into the bubble's rich text, so no tag or entity of a member takes effect.
// GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "shell/widgets/nc_widget.h"

class NCLabel;
class QListWidget;

class NCChatItemWidget : public QWidget {
    Q_OBJECT
public:
    // Widest bubble before its text wraps, and the width of a wrapped bubble.
    static constexpr int kWrapWidth = 360;
    static constexpr int kWrappedWidth = 380;
    // Longest shown sender label.
    static constexpr int kSenderWidth = 130;
    // Most lines a wrapped bubble shows; a longer message (only other programs send one: our
    // input takes 60 characters) ends its last line in an ellipsis, so one bubble never covers
    // the stack's whole height.
    static constexpr int kMaxLines = 12;

    explicit NCChatItemWidget(QWidget* parent = nullptr);
    ~NCChatItemWidget() override;

    // Sets the bubble's text from the sender label ("name:") and the message.
    void setMessage(const QString& sender, const QString& message);
    NCLabel* label() const { return m_pLabel; }
    bool isWrapped() const { return m_bWrapped; }

    // The rich text of a bubble, given the label's font (see setMessage).
    static QString bubbleText(const QFontMetrics& metrics, const QString& sender, const QString& message,
                              bool* wrapped = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NCLabel* m_pLabel = nullptr;
    bool m_bWrapped = false;
};

class MeetingChatWidget : public NCWidget {
    Q_OBJECT
public:
    explicit MeetingChatWidget(QWidget* parent = nullptr);
    ~MeetingChatWidget() override;

    // Appends one bubble; sender is the sender's display name followed by a colon. show has no
    // effect here (the bottom bar shows and hides the widget). The list is as high as
    // listHeightFor gives, but never higher than the widget's room above its bottom space, so the
    // newest bubble, scrolled to the bottom, is always whole in view.
    void addMessage(const QString& sender, const QString& message, bool show = true);
    int messageCount() const;
    QListWidget* list() const { return m_pList; }

    // The list's height for items of these heights: 0 for none; all of them plus 12 each for one
    // or two; the last three plus 36 for more.
    static int listHeightFor(const QList<int>& itemHeights);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QListWidget* m_pList = nullptr;
};
