// UserMicWidget: the microphone icon in a member's name bar. Muted, it shows the muted icon;
// otherwise the unmuted icon, its visible shape filled green from the bottom in proportion to
// the member's voice level (0 to 255, 255 fills all of it).
#pragma once

#include "shell/widgets/nc_image_widget.h"

class UserMicWidget : public NCImageWidget {
    Q_OBJECT
public:
    explicit UserMicWidget(QWidget* parent = nullptr);
    ~UserMicWidget() override;

    void setMute(bool muted);
    bool isMuted() const { return m_muted; }
    // A level below 1, or the stored one, is ignored: a silent member keeps the last level.
    void setVolume(int level);
    int volume() const { return m_level; }

    static constexpr int kMaxLevel = 255;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_muted = false;
    int m_level = 0;
};
