/*
 * Builds one fixed-size window that shows the widget set with sample data, all of it in the
 * constructor. A title bar sits above a body whose six-column grid is filled from top to bottom,
 * with row as the running cursor; each section adds a heading over the full width and then its
 * samples. Some buttons react to clicks through lambdas that open a message box, a toast or the
 * recording popup.
 */
#include "gallery/gallery.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "constants.h"
#include "image.h"
#include "nc_arrow_widget.h"
#include "nc_button.h"
#include "nc_icon_title_button.h"
#include "nc_image_widget.h"
#include "nc_input_widget.h"
#include "nc_label.h"
#include "nc_line_edit.h"
#include "nc_message_box.h"
#include "nc_name_widget.h"
#include "nc_radio_button.h"
#include "nc_style_toast.h"
#include "nc_theme.h"
#include "nc_title_bar.h"
#include "tip_widget.h"
#include "toolbar_buttons.h"

namespace {

NCLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new NCLabel(parent);
    // The headings share one object name, so a single style sheet rule can reach them all.
    label->setObjectName(QStringLiteral("KeloGallerySection"));
    label->setFont(NCTheme::getFont(14, QFont::Bold));
    label->setText(text);
    return label;
}

// preset points to one of NCButton's style setters, so a look can be passed as data. Six buttons
// of 84 pixels with five gaps of 10 take 554 of the 740 pixels between the body's side margins.
NCButton* presetButton(const QString& text, void (NCButton::*preset)(), QWidget* parent, bool enabled = true) {
    auto* button = new NCButton(parent);
    button->setFont(NCTheme::getFont(12));
    button->setFixedSize(84, 30);
    button->setText(text);
    (button->*preset)();
    button->setEnabled(enabled);
    return button;
}

} // namespace

KeloGallery::KeloGallery(QWidget* parent) : NCWidget(parent, true) {
    setBackgroundStyle(QStringLiteral("KeloGallery"), QStringLiteral("#FFFFFF"));
    QFile sheet(QStringLiteral(":/styles/gallery.qss"));
    // The sheet is a resource built into the program. If it cannot be opened, the window is still
    // built, only without these rules.
    if (sheet.open(QIODevice::ReadOnly)) {
        setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    setWindowTitle(tr("Kelo widget gallery"));
    setFixedSize(780, 680);

    auto* outer = new QVBoxLayout(this);
    // No margins here, so the title bar reaches the window's edges; the body brings its own.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_titleBar = new NCTitleBar(this, NCTitleBar::MinButton | NCTitleBar::MaxButton | NCTitleBar::CloseButton);
    m_titleBar->setTitle(tr("Kelo widget gallery"), tr("The start-up window is not built yet"));
    outer->addWidget(m_titleBar);

    auto* body = new QWidget(this);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(20, 14, 20, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    // The stretch factor gives the body all the height the title bar leaves.
    outer->addWidget(body, 1);

    // The next free grid line. row++ inside a call places the item and moves on, while plain row
    // keeps the next item on the same line.
    int row = 0;
    auto* note = new NCLabel(body);
    note->setObjectName(QStringLiteral("KeloGalleryNote"));
    note->setText(tr("Kelo shows this gallery of its widget set until the start-up window is built."));
    grid->addWidget(note, row++, 0, 1, 6);

    grid->addWidget(sectionLabel(tr("Buttons"), body), row++, 0, 1, 6);
    // Placed by index, with i / 6 as the line and i % 6 as the column. The 11 entries fill the
    // first line and columns 0 to 4 of the second; index 8, "Dark line", lands in column 2 of the
    // second.
    const QList<QPair<QString, void (NCButton::*)()>> presets = {
        {tr("Confirm"), &NCButton::setConfirmStyle},   {tr("Cancel"), &NCButton::setCancelStyle},
        {tr("Secondary"), &NCButton::setSecondaryStyle}, {tr("Orange"), &NCButton::setOrangeStyle},
        {tr("Red"), &NCButton::setRedStyle},           {tr("Grey"), &NCButton::setGreyStyle},
        {tr("Round"), &NCButton::setRoundOutlineStyle}, {tr("Outline"), &NCButton::setOutlineStyle},
        {tr("Dark line"), &NCButton::setGreyOutlineStyle}, {tr("Link"), &NCButton::setLinkStyle},
        {tr("Disabled"), &NCButton::setConfirmStyle},
    };
    for (int i = 0; i < presets.size(); ++i) {
        // Only the last entry is created disabled. It borrows the Confirm style, so a new preset
        // has to go in front of it.
        const bool enabled = i != presets.size() - 1;
        grid->addWidget(presetButton(presets[i].first, presets[i].second, body, enabled), row + i / 6, i % 6);
    }
    // Styled value by value instead of through a preset. With a height of 30, the radius of 15
    // rounds the ends into half circles.
    auto* fieldButton = new NCButton(body);
    fieldButton->setFixedSize(84, 30);
    fieldButton->setText(tr("Fields"));
    fieldButton->setRadius(15);
    fieldButton->setBorderWidth(1);
    fieldButton->setBorderColor(QStringLiteral("#FEA31B"));
    fieldButton->setBackgroundColor(QStringLiteral("#FFF6E8"), QStringLiteral("#FFE9C7"), QStringLiteral("#FFD899"),
                                    QStringLiteral("#F8F8F8"));
    fieldButton->setTextColor(QStringLiteral("#C67A00"));
    fieldButton->setActiveTextColor(QStringLiteral("#C67A00"));
    // Takes the one cell the presets leave free, so a twelfth preset would land on top of it.
    // After that, row skips both button lines.
    grid->addWidget(fieldButton, row + 1, 5);
    row += 2;

    grid->addWidget(sectionLabel(tr("Labels"), body), row++, 0, 1, 6);
    auto* elided = new NCLabel(body);
    // Both sample labels get their width before their text, because eliding and wrapping are
    // measured against the label.
    elided->setFixedWidth(340);
    elided->setText(elided->elidedText(QStringLiteral("这是一段很长的会议主题，用来展示标签在宽度不够时如何在末尾加上省略号")));
    grid->addWidget(elided, row, 0, 1, 3);
    auto* wrapped = new NCLabel(body);
    wrapped->setFixedSize(340, 36);
    wrapped->setWrapText(QStringLiteral("A long English line is split into lines that fit the label's width, one character short of the edge."));
    grid->addWidget(wrapped, row++, 3, 1, 3);

    grid->addWidget(sectionLabel(tr("Pictures"), body), row++, 0, 1, 6);
    auto* pictures = new QHBoxLayout();
    pictures->setSpacing(16);
    auto* logo = new NCImageWidget(body);
    logo->setFixedSize(48, 48);
    logo->setImagePath(QStringLiteral(":/theme/logo.png"));
    pictures->addWidget(logo);
    auto* spinner = new NCRotateImageWidget(QStringLiteral(":/theme/loading.png"), body);
    spinner->setFixedSize(32, 32);
    pictures->addWidget(spinner);
    auto* avatar = new QLabel(body);
    avatar->setFixedSize(48, 48);
    avatar->setPixmap(QPixmap::fromImage(Image::instance()->getRoundImage(QStringLiteral(":/theme/avatar.png"), QSize(48, 48))));
    pictures->addWidget(avatar);
    const QStringList tiles = kelo::constants::kHomeTileBackgrounds;
    // The backgrounds decide how many tiles there are. value(i) yields an empty path when the icon
    // list is shorter, where an index would read past its end.
    for (int i = 0; i < tiles.size(); ++i) {
        auto* tile = new NCImageWidget(body);
        tile->setObjectName(QStringLiteral("KeloGalleryTile%1").arg(i));
        // The unique object name keeps each rule to its own tile, such as #KeloGalleryTile0 for
        // the first. The background text is inserted as it stands, so it must end with its own
        // semicolon. One arg() call fills both places, so a percent sign in the background is not
        // taken for a placeholder.
        tile->setStyleSheet(QStringLiteral("#%1{%2border-radius:8px;}").arg(tile->objectName(), tiles[i]));
        tile->setFixedSize(48, 48);
        tile->setImagePath(kelo::constants::kHomeTileIcons.value(i));
        pictures->addWidget(tile);
    }
    pictures->addStretch();
    grid->addLayout(pictures, row++, 0, 1, 6);

    grid->addWidget(sectionLabel(tr("Text entry"), body), row++, 0, 1, 6);
    auto* edit = new NCLineEdit(body);
    edit->setFixedSize(240, 32);
    edit->setFont(NCTheme::getFont(14));
    edit->m_placeholderText = tr("Meeting code");
    edit->m_placeholderColor = QColor(204, 204, 204);
    edit->setStyleSheet(
        QStringLiteral("background:transparent;border:1px solid #E5E5E5;border-radius:4px;padding-left:10px;"));
    grid->addWidget(edit, row, 0, 1, 3);
    auto* chat = new NCIMMessageLineEdit(body);
    grid->addWidget(chat, row++, 3, 1, 3, Qt::AlignLeft);

    auto* input = new NCInputWidget(body);
    input->setObjectName(QStringLiteral("KeloGalleryInput"));
    input->setFixedSize(240, 40);
    input->setPlaceholderText(tr("Meeting code"));
    grid->addWidget(input, row, 0, 1, 3);
    // Spans columns 3 and 4 and leaves column 5 of this line to the radio button.
    auto* search = new NCCustomLineEdit(body);
    search->setFixedSize(200, 28);
    grid->addWidget(search, row, 3, 1, 2, Qt::AlignLeft);
    auto* radio = new NCRadioButton(body);
    radio->setText(tr("Muted"));
    radio->setIndicatorSize(16, 16);
    radio->setSpacing(6);
    radio->setIcon(QStringLiteral(":/theme/select_square.png"), QStringLiteral(":/theme/unSelect_square.png"));
    // A lone auto-exclusive button cannot be unchecked by a click; without the property this one
    // toggles on and off.
    radio->setAutoExclusive(false);
    grid->addWidget(radio, row++, 5);

    // The notices open on demand: a confirmation and a toast over this window.
    auto* boxButton = presetButton(tr("Message box"), &NCButton::setOutlineStyle, body);
    connect(boxButton, &QPushButton::clicked, this, [this] {
        NCMessageBox* box = NCMessageBox::createQuitMessageBox(this);
        box->setCheckBox(tr("Do not ask again"), false);
        // exec() holds this slot until the box is closed. The answer is dropped, so the gallery
        // stays open whichever button is pressed.
        box->exec();
    });
    grid->addWidget(boxButton, row, 0);
    auto* toastButton = presetButton(tr("Toast"), &NCButton::setOutlineStyle, body);
    connect(toastButton, &QPushButton::clicked, this, [this] {
        auto* toast = new NCStyleToast(this, NCStyleToast::Plain);
        toast->setMsgOnAnimation(tr("Kelo widget gallery"), QString(), 5000, true);
    });
    grid->addWidget(toastButton, row, 1);

    // The three-button box answers on its own buttons.
    auto* threeButton = presetButton(tr("Three buttons"), &NCButton::setOutlineStyle, body);
    connect(threeButton, &QPushButton::clicked, this, [this] {
        MyMessageBox* box = MyMessageBox::createMessageBox(this, tr("Kelo widget gallery"), tr("Confirm"), tr("Fields"),
                                                           tr("Cancel"), tr("Message box"));
        connect(box, &MyMessageBox::sigLeftBtnClick, box, &MyMessageBox::onLeftBtnClick);
        connect(box, &MyMessageBox::sigMidBtnClick, box, &MyMessageBox::onMidBtnClick);
        connect(box, &MyMessageBox::sigRightBtnClick, box, &MyMessageBox::onRightBtnClick);
        box->exec();
    });
    grid->addWidget(threeButton, row++, 2);

    grid->addWidget(sectionLabel(tr("Meeting toolbar"), body), row++, 0, 1, 6);
    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(8);
    auto* speaker = new NCIconTitleButton(body);
    speaker->setObjectName(QStringLiteral("KeloGallerySpeaker"));
    speaker->setIcons(QStringLiteral(":/theme/photo/bottombar/beSpeaker.png"),
                      QStringLiteral(":/theme/photo/bottombar/beSpeaker.png"),
                      QStringLiteral(":/theme/photo/bottombar/beSpeaker_disable.png"));
    speaker->setTitle(tr("Speaker"));
    toolbar->addWidget(speaker);
    auto* record = new NCIconTitleButton(body);
    record->setObjectName(QStringLiteral("KeloGalleryRecord"));
    record->setIcons(QStringLiteral(":/theme/shareOthers.png"), QStringLiteral(":/theme/shareOthers.png"), QString());
    record->setTitle(tr("Record"));
    record->setMoreButtonHidden(false);
    record->showErrorButton();
    // The recording panel opens in a popup that points at its button.
    record->initArrowWidget(new NCRecordFileWidget(), 16, 8, false, this);
    record->setArrowWidgetSize(210, 136);
    // Hidden at once: the popup is to appear only through the more button, connected below.
    record->getArrowWidget()->hide();
    connect(record, &NCIconTitleButton::moreBtnClickAction, this, [this, record] {
        NCArrowWidget* popup = record->getArrowWidget();
        // The button's top centre in window coordinates. It is worked out on each click because
        // the layout has not yet placed the button while the constructor runs.
        const QPoint top = record->mapTo(this, QPoint(record->width() / 2, 0));
        record->moveArrowWidget(top.x(), top.y());
        // A second click hides the popup again. It was moved first, so it does not appear at its
        // former place.
        popup->setVisible(!popup->isVisible());
        popup->raise();
    });
    toolbar->addWidget(record);
    auto* invite = new IconTitleButton(body);
    invite->setObjectName(QStringLiteral("KeloGalleryInvite"));
    invite->setIconTitle(QStringLiteral(":/theme/shareOthers.png"), tr("Invite"), QColor(QStringLiteral("#222222")),
                         QStringLiteral(":/theme/shareOthers.png"), QStringLiteral(":/theme/shareOthers.png"));
    toolbar->addWidget(invite);
    // The meeting's own toolbar buttons: speaker (taking and giving up the role in turn), invite
    // and the layout mode.
    auto* speakerButton = new SpeakerButton(body);
    // The button is told the opposite of the state it reports: 0 becomes 1 and any other value
    // becomes 0. It is also the context object, so the connection ends with it.
    connect(speakerButton, &SpeakerButton::sigSpeakerBtnClick, speakerButton,
            [speakerButton](int state) { speakerButton->onStatusChanged(state == 0 ? 1 : 0); });
    toolbar->addWidget(speakerButton);
    toolbar->addWidget(new ShareLinkButton(body));
    auto* modeButton = new VideoLayoutModeButton(body);
    toolbar->addWidget(modeButton);
    auto* pen = new NCIconToolButton(body);
    pen->setObjectName(QStringLiteral("KeloGalleryTool"));
    pen->setIcons(QStringLiteral(":/theme/selectIcon.png"), QStringLiteral(":/theme/selectIcon.png"), QString());
    toolbar->addWidget(pen);
    auto* tile = new NCWidget(body);
    tile->setObjectName(QStringLiteral("KeloGalleryVideoTile"));
    tile->setBackgroundStyle(QStringLiteral("KeloGalleryVideoTile"), QStringLiteral("#3A4A5A"));
    tile->setFixedSize(200, 56);
    auto* nameBar = new NCNameWidget(tile);
    // The tile has no layout, so the name bar is placed by coordinates inside it.
    nameBar->move(0, 14);
    nameBar->setName(tr("Member name"));
    nameBar->setVolume(160);
    nameBar->setSpeaker(1);
    toolbar->addWidget(tile);
    toolbar->addStretch();
    grid->addLayout(toolbar, row++, 0, 1, 6);
    // row now stands one past the last used line. That empty line takes the spare height, which
    // keeps the sections together at the top.
    grid->setRowStretch(row, 1);
}

// Nothing is released by hand: the samples placed in the grid are children of the body, and the
// body is a child of the window.
KeloGallery::~KeloGallery() = default;
