/*
 * Shows a name with a microphone and marks in one bar and sizes that bar to its content. The
 * setters that can affect the layout end in updateWidth, which rebuilds the label's text from
 * m_name and then adds up the bar's width. m_name holds the full text while the label may hold a
 * shortened one, so any fitting has to start from m_name. The marks' own hidden state is the only
 * record of the role and of which marks need room.
 */
#include "shell/widgets/nc_name_widget.h"

#include <QFontMetrics>
#include <QHBoxLayout>

#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/plain_text.h"
#include "shell/widgets/user_mic_widget.h"

namespace {

// Used in three ways: the tile width from which the large font applies, the limit in pixels for a
// name on such a tile, and the width assumed without a parent.
constexpr int kWideTile = 400;
constexpr int kHostRole = 4;

// The text without every occurrence of the suffixes that apply.
QString stripSuffixes(QString text, bool sharing, const QString& sharingText, bool speaking,
                      const QString& speakingText) {
    // Removal is not limited to the end of the text: a suffix standing in the middle of a name
    // goes too, and withSuffixes puts it back once, at the end.
    if (sharing) {
        text.remove(sharingText);
    }
    if (speaking) {
        text.remove(speakingText);
    }
    return text;
}

// The order is fixed, sharing before speaking, whatever order the full name had them in.
QString withSuffixes(QString text, bool sharing, const QString& sharingText, bool speaking,
                     const QString& speakingText) {
    if (sharing) {
        text += sharingText;
    }
    if (speaking) {
        text += speakingText;
    }
    return text;
}

} // namespace

NCNameWidget::NCNameWidget(QWidget* parent) : NCContentWidget(parent, false) {
    setFixedHeight(28);
    setBackgroundStyle(QStringLiteral("NCNameWidget"), QStringLiteral("transparent"));
    setStyleSheet(QStringLiteral(
        "#NCNameWidget{background:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(0,0,0,60%), "
        "stop:1 rgba(0,0,0,60%));border-top-right-radius:14px;border-bottom-right-radius:14px;}"));

    m_label = new NCLabel(this);
    m_label->setObjectName(QStringLiteral("NCNameWidget_Label"));
    m_label->setStyleSheet(QStringLiteral("QToolTip{border: 0px solid black;background:grey;color:white;}"
                                          "#NCNameWidget_Label{background-color: transparent; color: #CCCCCC;}"));
    m_label->setFont(NCTheme::getFont(14));
    // A member's name (or a share's title made from it) is shown as written, never as markup.
    m_label->setTextFormat(Qt::PlainText);

    m_mic = new UserMicWidget(this);
    m_mic->setObjectName(QStringLiteral("NCNameWidget_Mic"));
    m_mic->setFixedSize(20, 20);
    m_mic->setImagePath(QStringLiteral(":/theme/memberName_mute_off.png"));
    m_mic->setStyleSheet(QStringLiteral("border: 0px solid red;"));

    m_host = new NCImageWidget(this);
    m_host->setObjectName(QStringLiteral("NCNameWidget_Host"));
    m_host->setFixedSize(37, 16);
    m_host->setImagePath(QStringLiteral(":/theme/hostLogo.png"));

    m_speaker = new NCImageWidget(this);
    m_speaker->setObjectName(QStringLiteral("NCNameWidget_Speaker"));
    m_speaker->setFixedSize(37, 16);
    m_speaker->setImagePath(QStringLiteral(":/theme/speaker.png"));
    m_speaker->hide();

    m_net = new NCImageWidget(this);
    m_net->setObjectName(QStringLiteral("NCNameWidget_Net"));
    m_net->setFixedSize(20, 20);
    m_net->setImagePath(QStringLiteral(":/theme/wifi0.png"));
    m_net->setStyleSheet(QStringLiteral("border:0px solid red;"));
    m_net->hide();

    // The content widget of the base is not used: the bar lays out its own children.
    getContentWidget()->hide();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(12);
    row->addWidget(m_label);
    row->addSpacing(4);
    row->addWidget(m_mic);
    row->addWidget(m_net);
    row->addSpacing(4);
    row->addWidget(m_host);
    row->addSpacing(4);
    row->addWidget(m_speaker);
    row->addStretch();
}

NCNameWidget::~NCNameWidget() = default;

void NCNameWidget::setName(const QString& text) {
    if (text.isEmpty()) {
        // There is no return here: the empty name is still stored and measured, so name() does not
        // go on reporting the previous one.
        hide();
    }
    m_name = text;
    // updateWidth sets the label again, perhaps with a shortened text; only m_name is sure to keep
    // the whole name.
    m_label->setText(text);
    updateWidth();
}

void NCNameWidget::setMicStatus(bool muted) {
    m_mic->setMute(muted);
    updateWidth();
}

void NCNameWidget::setVolume(int level) {
    m_mic->setVolume(level);
}

void NCNameWidget::setRole(int role) {
    if (role == 0) {
        m_host->hide();
    } else if (role == kHostRole) {
        m_host->show();
    }
    updateWidth();
}

int NCNameWidget::getRole() const {
    // No role is stored, so the answer comes from the mark: after setRole(4), a setRole(2) changes
    // nothing and this still returns 4. isHidden is used because isVisible would also be false
    // whenever the bar or its tile is off screen.
    return m_host->isHidden() ? 0 : kHostRole;
}

void NCNameWidget::setSpeaker(int speaker) {
    if (speaker == 0) {
        m_speaker->hide();
    } else if (speaker == 1) {
        m_speaker->show();
    }
    updateWidth();
}

void NCNameWidget::setNetLevel(int level) {
    // A level outside 0 to 3 keeps both the last picture and the last m_netLevel.
    m_net->hide();
    if (level >= 0 && level <= 3) {
        m_netLevel = level;
        m_net->setImagePath(QStringLiteral(":/theme/wifi%1.png").arg(level));
    }
    updateWidth();
}

void NCNameWidget::updateWidth() {
    // A suffix is recognised by its translated text occurring in the name, so callers must append
    // the same translation that tr gives here.
    const QString sharingText = tr("title_DesktopScreen_sharing");
    const QString speakingText = tr("speeching");
    const bool sharing = !m_name.isEmpty() && m_name.contains(sharingText);
    const bool speaking = !m_name.isEmpty() && m_name.contains(speakingText);
    // Only narrow tiles use this share. With a suffix the name gets a third of the tile instead of
    // half, leaving room for the suffix: on a 300-pixel tile that is 100 pixels instead of 150.
    const int parts = (sharing || speaking) ? 3 : 2;
    // A bar without a tile has nothing to fit to: it measures as on a wide tile.
    const int tileWidth = parentWidget() != nullptr ? parentWidget()->width() : kWideTile;

    // Every measure below is taken in the font the label shows, so its fixed width always
    // holds its text.
    if (tileWidth >= kWideTile) {
        m_label->setFont(NCTheme::getFont(14));
        const QFontMetrics metrics(m_label->font());
        // Names up to 266 pixels pass (1.5 * 266 = 399) and 267 already fails (400.5). A name of
        // 300 pixels takes the other branch but still fits the 400 allowed there, so it is not
        // cut; it only gains a tool tip.
        if (1.5 * metrics.horizontalAdvance(m_name) <= kWideTile) {
            m_label->setText(m_name);
            m_label->setFixedWidth(metrics.horizontalAdvance(m_name));
        } else {
            // The suffixes come off before the elision, which cuts at the right end and would
            // swallow them first. They are added after it, so the label can end up wider than 400.
            const QString stripped = stripSuffixes(m_name, sharing, sharingText, speaking, speakingText);
            // Elision may cut off the end of an isolated name: what it left open is closed
            // before the suffixes.
            const QString shown =
                withSuffixes(kelo::plaintext::closedDirections(metrics.elidedText(stripped, Qt::ElideRight, kWideTile)),
                             sharing, sharingText, speaking, speakingText);
            m_label->setText(shown);
            m_label->setFixedWidth(metrics.horizontalAdvance(shown));
            m_label->setToolTip(kelo::plaintext::toolTip(stripped));
        }
    } else {
        m_label->setFont(NCTheme::getFont(12));
        const QFontMetrics metrics(m_label->font());
        const int room = tileWidth / parts;
        // Shortened from the full name, not from what an earlier pass left on the label, so a
        // tile that grows shows more of the name again.
        const QString stripped = stripSuffixes(m_name, sharing, sharingText, speaking, speakingText);
        const QString elided = kelo::plaintext::closedDirections(metrics.elidedText(stripped, Qt::ElideRight, room));
        m_label->setFixedWidth(room);
        const QString shown = withSuffixes(elided, sharing, sharingText, speaking, speakingText);
        m_label->setText(shown);
        m_label->setFixedWidth(metrics.horizontalAdvance(shown));
        m_label->setToolTip(kelo::plaintext::toolTip(stripped));
    }

    // This has to come after the label has its final font and text. The fixed 50 covers the 44
    // pixels that the row's spacings (12 + 4 + 4 + 4) and the 20-pixel microphone take; each mark
    // that is not hidden adds its own room below.
    int barWidth = QFontMetrics(m_label->font()).horizontalAdvance(m_label->text()) + 50;
    if (!m_host->isHidden()) {
        barWidth += 40;
    }
    if (!m_net->isHidden()) {
        barWidth += 20;
    }
    if (!m_speaker->isHidden()) {
        barWidth += 40;
    }
    setFixedWidth(barWidth);
}
