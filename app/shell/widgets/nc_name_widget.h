// NCNameWidget: the dark 28-pixel bar in the lower left corner of a member's video tile. It shows
// the member's name, the microphone with the voice level, a host mark and a main-speaker mark,
// and fits its width to what it shows and to the tile's width. Long names are shortened with an
// ellipsis; the sharing and speaking suffixes the callers append stay visible.
#pragma once

#include <QString>

#include "shell/widgets/nc_title_bar.h"

class NCImageWidget;
class NCLabel;
class UserMicWidget;

class NCNameWidget : public NCContentWidget {
    Q_OBJECT
public:
    explicit NCNameWidget(QWidget* parent = nullptr);
    ~NCNameWidget() override;

    // An empty text hides the bar (a later text does not show it again).
    void setName(const QString& text);
    QString name() const { return m_name; }
    void setMicStatus(bool muted);
    void setVolume(int level);
    // 0 hides the host mark, 4 (host) shows it, anything else leaves it.
    void setRole(int role);
    // 4 while the host mark shows, else 0.
    int getRole() const;
    // 0 hides the speaker mark, 1 shows it, anything else leaves it.
    void setSpeaker(int speaker);
    // The network icon's picture for levels 0 to 3; the icon itself stays hidden.
    void setNetLevel(int level);

    NCLabel* nameLabel() const { return m_label; }
    UserMicWidget* micWidget() const { return m_mic; }
    NCImageWidget* hostMark() const { return m_host; }
    NCImageWidget* speakerMark() const { return m_speaker; }
    NCImageWidget* netIcon() const { return m_net; }
    int netLevelShown() const { return m_netLevel; }

    // Fits the label and the bar to the name and the tile's width.
    void updateWidth();

private:
    NCLabel* m_label = nullptr;
    UserMicWidget* m_mic = nullptr;
    NCImageWidget* m_host = nullptr;
    NCImageWidget* m_speaker = nullptr;
    NCImageWidget* m_net = nullptr;
    QString m_name;
    int m_netLevel = 0;
};
