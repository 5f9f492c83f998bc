/*
 * Builds a settings popup for either the microphone and speaker or the camera, the latter with
 * video switches and a layout choice. Each refresh through updateData rebuilds the device rows,
 * compares the new names with those remembered from the last refresh to pick the checked row, and
 * may restart the device through mediaDeviceActions. A user's click on a row ends in the same
 * actions. The rule and administrator flag are only stored when set, so they must be in place
 * before the refresh or click that is to obey them. Layout, quality and help requests leave as
 * signals for the owner to carry out.
 */
#include "media/settings/c_media_setting_widget.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <devicelist/device_list.h>
#include <journal/xlog.h>

#include "media/settings/media_device_actions.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_radio_button.h"
#include "shell/widgets/plain_text.h"

using confkit::MediaDeviceItem;
using kelo::settings::mediaDeviceActions;

namespace {

// Row buttons, the items' size hints and listHeight all use this value; they must agree, or rows
// would be cut off or leave gaps.
constexpr int kRowHeight = 30;

const char* const kRowStyle =
    "#DEFAULTOBJECTNAME{background-color:white;color:rgba(88, 96, 113, 1);spacing:14px;margin:0px;padding:0px;"
    "outline:none;}"
    "#DEFAULTOBJECTNAME:hover{background-color:white;}"
    "#DEFAULTOBJECTNAME:disabled{color:rgba(168, 168, 168, 1);}"
    "#DEFAULTOBJECTNAME::indicator{width:13px;height:13px;}"
    "#DEFAULTOBJECTNAME::indicator:checked{image:url(:/theme/checkBox_checked.png);}"
    "#DEFAULTOBJECTNAME::indicator:unchecked{image:none;}";
// For a list with a single row: the unchecked state draws the checked picture too, so the only
// device looks chosen whatever the button's state is.
const char* const kOneRowStyle =
    "#DEFAULTOBJECTNAME{background-color:white;color:rgba(88, 96, 113, 1);spacing:14px;margin:0px;padding:0px;"
    "outline:none;}"
    "#DEFAULTOBJECTNAME:hover{background-color:white;}"
    "#DEFAULTOBJECTNAME:disabled{color:rgba(168, 168, 168, 1);}"
    "#DEFAULTOBJECTNAME::indicator{width:13px;height:13px;}"
    "#DEFAULTOBJECTNAME::indicator:checked{image:url(:/theme/checkBox_checked.png);}"
    "#DEFAULTOBJECTNAME::indicator:unchecked{image:url(:/theme/checkBox_checked.png);}";

QString rowStyle(const QString& objectName, bool oneRow) {
    // The placeholder is replaced at each place it occurs, so the sheet addresses the button by
    // its object name. The name must therefore be set before the style is asked for.
    return QString::fromLatin1(oneRow ? kOneRowStyle : kRowStyle).replace(QStringLiteral("DEFAULTOBJECTNAME"), objectName);
}

// Sized in pixels rather than points, so the text keeps its proportion to the fixed pixel heights
// of the rows whatever the screen's DPI setting.
QFont pixelFont(int px) {
    QFont f;
    f.setPixelSize(px);
    return f;
}

QWidget* separator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color:#EEEEEE;"));
    return line;
}

// Names as the device list gives them, decoded from the local 8-bit encoding. Comparisons between
// refreshes use these, not the translated ones. Empty names stay in here; the loops that build
// rows skip them.
QStringList namesOf(const std::vector<MediaDeviceItem>& devices) {
    QStringList names;
    for (const MediaDeviceItem& d : devices) {
        names << QString::fromLocal8Bit(d.name.c_str());
    }
    return names;
}

QStringList shownNamesOf(const std::vector<MediaDeviceItem>& devices) {
    QStringList names;
    for (const QString& name : namesOf(devices)) {
        names << CMediaSettingWidget::shownName(name);
    }
    return names;
}

// The names of `names` that `other` does not hold, in their order.
QStringList missingFrom(const QStringList& names, const QStringList& other) {
    QStringList missing;
    for (const QString& n : names) {
        if (!other.contains(n)) {
            missing << n;
        }
    }
    return missing;
}

// A switch that a click turns on and never off again: Qt lets a click turn a radio button without
// exclusive siblings off.
class StayOnSwitch : public NCRadioButton {
public:
    using NCRadioButton::NCRadioButton;

protected:
    // A click calls this before clicked() is emitted, so each click still reports, with the switch
    // on. Setting a button that is already on changes nothing.
    void nextCheckState() override { setChecked(true); }
};

// Carries just the position and the id; the name stays empty, so the actions have to find the
// device by one of those two. The id goes back to the UTF-8 it was read from.
MediaDeviceItem item(int index, const QString& id) {
    MediaDeviceItem d;
    d.index = index;
    d.id = id.toUtf8().toStdString();
    return d;
}

} // namespace

// Both kinds get a title, a warning box and a device list. Video puts its switches and layout list
// above them, Audio a second set for speakers below. Members of the other kind's part are not
// built, so code shared by both has to check the kind or the pointer first.
CMediaSettingWidget::CMediaSettingWidget(int kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    const QString name = kind == Audio ? QStringLiteral("meetingAudioSetttingWidget")
                                       : QStringLiteral("meetingVideoSetttingWidget");
    setObjectName(name);
    setAttribute(Qt::WA_TranslucentBackground);
    // The selector names this widget by its object name, so the white background and the rounded
    // corners do not spread to the child widgets.
    setStyleSheet(QStringLiteral("#%1{background-color: rgba(255, 255, 255, 1);border-radius:5px;}").arg(name));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(17, 17, 26, 17);
    const QString labelStyle = QStringLiteral("color:rgba(88, 96, 113, 1);");

    if (kind == Video) {
        // Both switches share one parent, and auto-exclusive buttons of one parent turn each other
        // off. That is why exclusivity is switched off here: HD and hiding are independent
        // choices.
        auto makeSwitch = [this](const QString& objectName, const QString& text, bool toggles) {
            NCRadioButton* b = toggles ? new NCRadioButton(this) : new StayOnSwitch(this);
            b->setObjectName(objectName);
            b->setText(text);
            b->setFont(pixelFont(16));
            b->setTextColor(QStringLiteral("#586071"));
            b->setIndicatorSize(13, 13);
            b->setIcon(QStringLiteral(":/theme/select_square.png"), QStringLiteral(":/theme/unSelect_square.png"));
            b->setSpacing(10);
            // The hide switch turns off again with a second click; the HD switch, once on, stays
            // on (HD is not switched back from here).
            b->setAutoExclusive(false);
            b->setChecked(false);
            return b;
        };
        m_hd = makeSwitch(QStringLiteral("highVqosButton"), tr("high_vqos"), false);
        m_hide = makeSwitch(QStringLiteral("hideWithoutVideoButton"), tr("Hide users without videos"), true);
        layout->addWidget(m_hd);
        layout->addSpacing(5);
        layout->addWidget(m_hide);
        layout->addSpacing(16);
        layout->addWidget(separator(this));
        layout->addSpacing(16);
        auto* layoutLabel = new NCLabel(this);
        layoutLabel->setObjectName(QStringLiteral("videoLayoutLabel"));
        layoutLabel->setFont(pixelFont(16));
        layoutLabel->setStyleSheet(QStringLiteral("color: rgba(88, 96, 113, 1); border:0px solid red;"));
        layoutLabel->setText(tr("video layout"));
        layout->addWidget(layoutLabel);
        layout->addSpacing(2);
        m_layoutList = makeList(QStringLiteral("videoLayoutList"));
        // Exactly the two layout rows of 30 pixels each. A further layout needs more height here,
        // as the list shows no scroll bar.
        m_layoutList->setFixedHeight(60);
        m_layoutGroup = new QButtonGroup(this);
        const QStringList texts{tr("4split"), tr("9split")};
        for (int i = 0; i < texts.size(); ++i) {
            auto* row = new QListWidgetItem(m_layoutList);
            row->setSizeHint(QSize(150, kRowHeight));
            row->setData(Qt::UserRole, texts.at(i));
            auto* b = new QRadioButton(m_layoutList->viewport());
            b->setObjectName(QStringLiteral("member_radio"));
            b->setFont(pixelFont(16));
            b->setFixedSize(200, kRowHeight);
            b->setText(QFontMetrics(b->font()).elidedText(texts.at(i), Qt::ElideRight, b->width()));
            b->setToolTip(texts.at(i));
            b->setStyleSheet(rowStyle(b->objectName(), false));
            // The id given here is what a click hands to onSplitViewGropClick and what
            // splitViewChanged then reports: 0 for the first text, 1 for the second.
            m_layoutGroup->addButton(b, i);
            m_layoutList->setItemWidget(row, b);
            b->setChecked(i == 0);
        }
        layout->addWidget(m_layoutList);
        layout->addSpacing(14);
        layout->addWidget(separator(this));
        layout->addSpacing(16);
        // The list takes one layout choice a second, as the meeting does (one change per second
        // of the clock, a second one dropped): never less, or the list would show a layout the
        // meeting never applied. A coarse timer may come up to 50 ms early.
        m_layoutTimer = new QTimer(this);
        m_layoutTimer->setSingleShot(true);
        m_layoutTimer->setTimerType(Qt::PreciseTimer);
        m_layoutTimer->setInterval(1000);
        connect(m_layoutTimer, &QTimer::timeout, this, &CMediaSettingWidget::onSplitViewTimeout);
        // idClicked comes from clicks alone, so checking a button in code, as the loop above does
        // for the first layout, neither starts the pause nor reports a change.
        connect(m_layoutGroup, &QButtonGroup::idClicked, this,
                &CMediaSettingWidget::onSplitViewGropClick);
        connect(m_hd, &QAbstractButton::clicked, this, &CMediaSettingWidget::onHighVqosBtnCLick);
        // clicked() comes after the state has changed, so isChecked() is already the new value.
        connect(m_hide, &QAbstractButton::clicked, this, [this] { emit sigHideWithoutVideo(m_hide->isChecked()); });
    }

    auto* title = new NCLabel(this);
    title->setObjectName(QStringLiteral("settingTitle"));
    title->setFont(pixelFont(16));
    title->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    title->setStyleSheet(labelStyle);
    title->setText(kind == Audio ? tr("setting_mic_title") : tr("setting_video_title"));
    layout->addWidget(title);
    layout->addSpacing(5);
    QPushButton* check = nullptr;
    // The button is made inside the helper and handed back through the pointer, since its click
    // goes to a different slot for each box.
    m_noDeviceBox = makeNoDeviceBox(kind == Audio ? tr("check_no_mic_devices") : tr("check_no_video_devices"),
                                    QStringLiteral("checkDefaultDevicesButton"), &check);
    connect(check, &QPushButton::clicked, this, &CMediaSettingWidget::onDealDefaultError);
    layout->addWidget(m_noDeviceBox);
    layout->addStretch();
    m_defaultList = makeList(QStringLiteral("defaultDeviceList"));
    layout->addWidget(m_defaultList);

    if (kind == Audio) {
        layout->addSpacing(17);
        layout->addWidget(separator(this));
        layout->addSpacing(17);
        auto* speakerTitle = new NCLabel(this);
        speakerTitle->setObjectName(QStringLiteral("speakerTitle"));
        speakerTitle->setFont(pixelFont(18));
        speakerTitle->setStyleSheet(labelStyle);
        speakerTitle->setText(tr("setting_loudSpeaker_title"));
        layout->addWidget(speakerTitle);
        layout->addSpacing(5);
        QPushButton* speakerCheck = nullptr;
        m_noSpeakerBox = makeNoDeviceBox(tr("check_no_LoudSpeaker_devices"),
                                         QStringLiteral("checkSpeakerDevicesButton"), &speakerCheck);
        connect(speakerCheck, &QPushButton::clicked, this, &CMediaSettingWidget::onDealLoudSpeakerError);
        layout->addWidget(m_noSpeakerBox);
        layout->addStretch();
        m_speakerList = makeList(QStringLiteral("speakerDeviceList"));
        layout->addWidget(m_speakerList);
    }
    layout->addStretch();
}

CMediaSettingWidget::~CMediaSettingWidget() = default;

// Shared by the layout, microphone or camera, and speaker lists. The scroll bars are off because
// the lists are given a fixed height for their rows instead of scrolling.
QListWidget* CMediaSettingWidget::makeList(const QString& name) {
    auto* list = new QListWidget(this);
    list->setObjectName(name);
    list->setFocusPolicy(Qt::NoFocus);
    // The rows' own buttons show the choice; a selected row would paint a block of the
    // selection colour beside its button.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(QStringLiteral(
        "QListWidget{background:transparent;border:none;}"
        "QScrollBar:vertical{width:8px;background:transparent;}"
        "QScrollBar::handle:vertical{background:#C8C8C8;border-radius:4px;}"));
    return list;
}

// Returns the warning shown in place of an empty device list, and its button through check, which
// must not be null. The box owns the button, so the pointer is good only as long as the box lives.
QWidget* CMediaSettingWidget::makeNoDeviceBox(const QString& text, const QString& name, QPushButton** check) {
    auto* box = new QWidget(this);
    box->setObjectName(name + QStringLiteral("Box"));
    box->setFixedSize(200, 70);
    box->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    auto* icon = new QLabel(box);
    icon->setFixedSize(13, 13);
    icon->setScaledContents(true);
    icon->setPixmap(QPixmap(QStringLiteral(":/theme/warning_icon.png")));
    auto* label = new QLabel(box);
    label->setFont(pixelFont(16));
    label->setStyleSheet(QStringLiteral("color:#FF6059;"));
    label->setText(text);
    line->addWidget(icon);
    line->addWidget(label);
    line->addStretch();
    v->addLayout(line);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(8, 0, 0, 0);
    *check = new QPushButton(box);
    (*check)->setObjectName(name);
    (*check)->setFixedSize(78, 24);
    (*check)->setCursor(Qt::PointingHandCursor);
    (*check)->setStyleSheet(QStringLiteral("border-image:url(:/theme/chec_devices.png);"));
    buttonRow->addWidget(*check);
    buttonRow->addStretch();
    v->addLayout(buttonRow);
    // Starts hidden; updateData and rebuildSpeakers show it when their list ends up without a row
    // and hide it again once there is one.
    box->hide();
    return box;
}

QString CMediaSettingWidget::shownName(const QString& name) {
    using namespace kelo::devices;
    const auto is = [&name](const std::string& standIn) { return name == QString::fromStdString(standIn); };
    if (is(nullAudioDeviceName(true))) {
        return tr("device_null_microphone");
    }
    if (is(nullAudioDeviceName(false))) {
        return tr("device_null_loudspeaker");
    }
    if (is(fileAudioDeviceName(true, std::string()))) {
        return tr("device_file_silence");
    }
    if (is(fileAudioDeviceName(false, std::string()))) {
        return tr("device_file_not_kept");
    }
    if (is(syntheticCameraName(0))) {
        return tr("device_synthetic_camera");
    }
    // Camera 0 has its own text without a number, so the loop starts at 1. People count from one:
    // camera 1 is shown with the number 2.
    for (int i = 1; i < kMaxSyntheticCameras; ++i) {
        if (is(syntheticCameraName(i))) {
            return tr("device_synthetic_camera_n").arg(i + 1);
        }
    }
    // The file device named after its WAV file: the list's words before the file's name.
    const QString file = QString::fromStdString(fileAudioDeviceName(true, "/x"));
    // The probe path /x has a one-letter file name, so cutting the last character leaves the words
    // before it. What follows those words in the real name is the file's name. The size test
    // leaves out a name that has nothing after them.
    const QString before = file.left(file.size() - 1);
    if (name.size() > before.size() && name.startsWith(before)) {
        return tr("device_file_named").arg(name.mid(before.size()));
    }
    return name;
}

int CMediaSettingWidget::panelWidth(const QStringList& names) {
    const QFontMetrics metrics(pixelFont(16));
    int widest = 0;
    for (const QString& n : names) {
        widest = std::max(widest, metrics.horizontalAdvance(n));
    }
    // Kept between 225 and 400 pixels: a widest name of 100 gives 180, raised to 225; 200 gives
    // 280; 350 gives 430, cut to 400, where makeRow shortens the text. No names at all give 225.
    return std::min(400, std::max(225, widest + 80));
}

// The height that shows n rows without scrolling. With a spacing of 2, one row takes 32 and three
// take 32 * 3 + 2 = 98; none takes 0, which folds the list away.
int CMediaSettingWidget::listHeight(int n, int spacing) {
    if (n <= 0) {
        return 0;
    }
    if (n == 1) {
        return spacing + kRowHeight;
    }
    return (spacing + kRowHeight) * n + spacing;
}

// Appends an item to the list and returns its button, which the caller still has to attach with
// setItemWidget. The raw id is kept in the item, where the click slots and getCheckedDeviceId read
// it. The buttons share the list's viewport as parent, so radio buttons of one list exclude each
// other and leave the other list alone.
QRadioButton* CMediaSettingWidget::makeRow(QListWidget* list, const QString& name, const QString& id) {
    auto* row = new QListWidgetItem(list);
    row->setSizeHint(QSize(width(), kRowHeight));
    row->setData(Qt::UserRole, id);
    auto* b = new QRadioButton(list->viewport());
    b->setObjectName(QStringLiteral("member_radio"));
    b->setFont(pixelFont(16));
    b->setFixedSize(width(), kRowHeight);
    const QString shown = shownName(name);
    // The 70 equals the layout's side margins (17 and 26) plus the indicator and its gap (13 and
    // 14). panelWidth adds 80, so a name of 200 pixels gets a panel of 280 and has 210 to fit in.
    b->setText(QFontMetrics(b->font()).elidedText(shown, Qt::ElideRight, width() - 70));
    // A device's name is the system's: the tooltip shows it as written.
    b->setToolTip(kelo::plaintext::toolTip(shown));
    return b;
}

// Null for a missing list, a row out of range or an item without a radio button, so callers can
// loop or compare without checks of their own.
QRadioButton* CMediaSettingWidget::rowButton(QListWidget* list, int row) {
    if (!list || row < 0 || row >= list->count()) {
        return nullptr;
    }
    return qobject_cast<QRadioButton*>(list->itemWidget(list->item(row)));
}

// A mark may stand anywhere in the name, with case respected. Empty marks are skipped, as each
// name contains the empty string and all devices would count as preferred.
bool CMediaSettingWidget::preferred(const QString& name) const {
    for (const QString& mark : kelo::settings::preferredDeviceMarks()) {
        if (!mark.isEmpty() && name.contains(mark, Qt::CaseSensitive)) {
            return true;
        }
    }
    return false;
}

// Switches capture to the given device by stopping and starting it. When getAvd() is 2 the stop is
// left out and only the start is sent.
void CMediaSettingWidget::restartMicrophone(int index, const QString& id) {
    auto* actions = mediaDeviceActions();
    if (actions->getAvd() != 2) {
        xlog::logi("[%s]: NCSDKAdapter::getAdapter()->stopAudioCapture()", "CMediaSettingWidget");
        actions->stopAudioCapture(true);
    }
    xlog::logi("[%s]: NCSDKAdapter::getAdapter()->startAudioCapture()", "CMediaSettingWidget");
    actions->startAudioCapture(item(index, id), true);
}

void CMediaSettingWidget::restartSpeaker(int index, const QString& id) {
    auto* actions = mediaDeviceActions();
    if (actions->getAvd() != 2) {
        actions->stopAudioPlay();
    }
    actions->startAudioPlay(item(index, id));
}

// Stores the values without touching a running device; they count from the next updateData or row
// click.
void CMediaSettingWidget::setRuleAndAdmin(int rule, bool isAdmin) {
    m_rule = rule;
    m_isAdmin = isAdmin;
}

void CMediaSettingWidget::updateData(const std::vector<MediaDeviceItem>& defaults,
                                     const std::vector<MediaDeviceItem>& speakers, bool bNeedOperate) {
    // The width comes first because makeRow sizes and shortens each row by width(); set later, the
    // rows would keep the measure of the previous list.
    setFixedWidth(panelWidth(shownNamesOf(defaults) + shownNamesOf(speakers)));
    m_defaultList->clear();
    const QStringList newNames = namesOf(defaults);
    // Both differences are taken against the names of the last refresh, so m_defaultNames must not
    // be replaced until the loop is done.
    const QStringList added = missingFrom(newNames, m_defaultNames);
    const QStringList removed = missingFrom(m_defaultNames, newNames);
    QStringList built;
    int i = 0;
    for (const MediaDeviceItem& d : defaults) {
        const QString name = QString::fromLocal8Bit(d.name.c_str());
        if (name.isEmpty()) {
            continue;
        }
        const QString id = QString::fromUtf8(d.id.c_str());
        QRadioButton* b = makeRow(m_defaultList, name, id);
        bool select = false;
        int restart = i;
        // Picks by order of rank: first row of a first fill, a new preferred device, the current
        // one, or the first row when the current one is gone. Several rows can match, and the last
        // one wins: with A current, a refresh to A, B and a new preferred C checks A, then C.
        if (m_defaultNames.isEmpty() && i == 0) {
            select = true;
            restart = 0;
        } else if (added.contains(name) && preferred(name)) {
            select = true;
        } else if (name == m_curDefaultName) {
            select = true;
        } else if (removed.contains(m_curDefaultName) && !m_curDefaultName.isEmpty() && i == 0) {
            select = true;
            restart = 0;
        }
        if (select) {
            b->setChecked(true);
            // Changed inside the loop on purpose of the later rows: if a new preferred P comes
            // before the current A, A no longer equals the current name and P stays checked.
            m_curDefaultName = name;
            const bool allowed = m_isAdmin || m_rule == 0;
            // A restart needs the caller's wish, an open microphone, and an administrator or rule
            // 0. It also happens for a microphone that has not changed, unlike the speaker in
            // rebuildSpeakers. A camera is only marked here, never restarted.
            if (bNeedOperate && !m_micClosed && m_kind == Audio && allowed) {
                restartMicrophone(restart, id);
            }
        }
        b->setStyleSheet(rowStyle(b->objectName(), false));
        // Connected after the row has been checked, so a choice made here does not run through
        // onRadioClick as if the user had clicked. A later row that takes over still sends
        // toggled(false) for an earlier one, which the slot ignores.
        connect(b, &QRadioButton::toggled, this, &CMediaSettingWidget::onRadioClick);
        // The last item is the one makeRow has just appended. From here the list owns the button
        // and removes it with the item on the next clear().
        m_defaultList->setItemWidget(m_defaultList->item(m_defaultList->count() - 1), b);
        built << name;
        ++i;
    }
    // After a refresh without devices this is empty, so the next one counts as a first fill: it
    // takes the first row, or a later preferred one, even if the former device is back further
    // down.
    m_defaultNames = built;
    m_defaultList->setFixedHeight(listHeight(int(defaults.size()), m_defaultList->spacing()));
    // Only known after the loop, as unnamed devices make no row; hence the second style for the
    // row already built.
    if (m_defaultList->count() == 1) {
        QRadioButton* only = rowButton(m_defaultList, 0);
        only->setStyleSheet(rowStyle(only->objectName(), true));
    }
    int height;
    if (m_defaultList->count() > 0) {
        m_noDeviceBox->hide();
        height = m_defaultList->height() + 80;
    } else {
        m_noDeviceBox->show();
        height = 120;
    }
    // For one microphone and two speakers with no spacing this makes 30 + 80 + 60 + 80 = 250. The
    // camera panel adds a fixed 166 for its switches and layout list instead.
    if (m_kind == Audio) {
        height += rebuildSpeakers(speakers, bNeedOperate);
    } else {
        height += 166;
    }
    // The heights above fit the rows at the design's fonts; where this machine's fonts need more,
    // the popup grows to its content instead of cutting off the last row (the check button).
    layout()->activate();
    height = std::max(height, layout()->minimumSize().height());
    setFixedHeight(height);
    // Sent last, so that whoever places the popup reads its final width and height.
    emit updateMediaSettingPos();
}

// The speaker half of updateData: it fills the list, picks a row and returns the height this part
// needs. It is called for the Audio kind only, the one that has a speaker list. Rule,
// administrator flag and closed microphone play no part, as they concern what is sent, not what is
// heard.
int CMediaSettingWidget::rebuildSpeakers(const std::vector<MediaDeviceItem>& speakers, bool bNeedOperate) {
    m_speakerList->clear();
    const QStringList newNames = namesOf(speakers);
    const QStringList added = missingFrom(newNames, m_speakerNames);
    const QStringList removed = missingFrom(m_speakerNames, newNames);
    QStringList built;
    int i = 0;
    for (const MediaDeviceItem& d : speakers) {
        const QString name = QString::fromLocal8Bit(d.name.c_str());
        if (name.isEmpty()) {
            continue;
        }
        const QString id = QString::fromUtf8(d.id.c_str());
        QRadioButton* b = makeRow(m_speakerList, name, id);
        m_speakerList->setItemWidget(m_speakerList->item(m_speakerList->count() - 1), b);
        bool select = false;
        bool restart = true;
        int index = i;
        if (m_speakerNames.isEmpty() && i == 0) {
            select = true;
            index = 0;
        } else if (removed.contains(m_curSpeakerName) && !m_curSpeakerName.isEmpty() && i == 0) {
            select = true;
            index = 0;
        } else if (added.contains(name) && preferred(name)) {
            select = true;
        } else if (name == m_curSpeakerName) {
            select = true;
            // The speaker in use is still there: its row is checked again, but playback is not
            // interrupted. The other cases move to a different device or start from an empty list,
            // so they restart it.
            restart = false;
        }
        if (select) {
            b->setChecked(true);
            m_curSpeakerName = name;
            if (restart && bNeedOperate) {
                restartSpeaker(index, id);
            }
        }
        b->setStyleSheet(rowStyle(b->objectName(), false));
        connect(b, &QRadioButton::toggled, this, &CMediaSettingWidget::onLoudSpeakerRadioClick);
        built << name;
        ++i;
    }
    m_speakerNames = built;
    m_speakerList->setFixedHeight(listHeight(int(speakers.size()), m_speakerList->spacing()));
    if (m_speakerList->count() == 1) {
        QRadioButton* only = rowButton(m_speakerList, 0);
        only->setStyleSheet(rowStyle(only->objectName(), true));
    }
    if (m_speakerList->count() > 0) {
        m_noSpeakerBox->hide();
        return m_speakerList->height() + 80;
    }
    m_noSpeakerBox->show();
    return 120;
}

// Position among the listed names. It is also 0 when the current name is not listed or the list is
// empty, so 0 alone does not prove that a device exists.
int CMediaSettingWidget::getCurDeviceIndex() const {
    const int at = m_defaultNames.indexOf(m_curDefaultName);
    return at < 0 ? 0 : at;
}

// Reads the id from the checked row's item; empty when no row is checked, as with an empty list.
QString CMediaSettingWidget::getCheckedDeviceId() const {
    for (int r = 0; r < m_defaultList->count(); ++r) {
        QRadioButton* b = rowButton(m_defaultList, r);
        if (b && b->isChecked()) {
            return m_defaultList->item(r)->data(Qt::UserRole).toString();
        }
    }
    return QString();
}

QAbstractButton* CMediaSettingWidget::hdSwitch() const { return m_hd; }
QAbstractButton* CMediaSettingWidget::hideSwitch() const { return m_hide; }

// Empty for a panel without a layout group, so the two layout slots can loop over it in either
// kind.
QList<QAbstractButton*> CMediaSettingWidget::layoutButtons() const {
    return m_layoutGroup ? m_layoutGroup->buttons() : QList<QAbstractButton*>();
}

// Runs on toggled, which fires for the row going off as well as the one going on; only the latter
// is acted on. The row comes from sender(), so a direct call, with no signal behind it, does
// nothing.
void CMediaSettingWidget::onRadioClick(bool bIsChecked) {
    xlog::logi("[%s]: current bIsChecked:%d", "CMediaSettingWidget::onRadioClick", bIsChecked ? 1 : 0);
    auto* sender = qobject_cast<QRadioButton*>(this->sender());
    if (!sender) {
        xlog::logi("[%s]: current pSendRadioBtn:%d", "CMediaSettingWidget::onRadioClick", 0);
        return;
    }
    // With a single row there is no other device to change to.
    if (m_defaultList->count() < 2 || !bIsChecked) {
        xlog::logi("[%s]: m_pDefaultListWidget:%d", "CMediaSettingWidget::onRadioClick", m_defaultList->count());
        return;
    }
    auto* actions = mediaDeviceActions();
    int row = -1;
    for (int r = 0; r < m_defaultList->count(); ++r) {
        // Found by the button itself, not its text, which may be translated or shortened.
        if (rowButton(m_defaultList, r) == sender) {
            row = r;
            break;
        }
    }
    if (row < 0) {
        return;
    }
    // The name as listed (the row shows it in the program's language, or as markup-safe text).
    m_curDefaultName = m_defaultNames.value(row);
    const QString id = m_defaultList->item(row)->data(Qt::UserRole).toString();
    xlog::logi("[%s]: nCurrentIndex:%d, m_strCurrentDefaultName:%s, strDeviceId:%s", "CMediaSettingWidget::onRadioClick",
               row, m_curDefaultName.toUtf8().constData(), id.toUtf8().constData());
    const int at = m_defaultNames.indexOf(m_curDefaultName);
    const int change = at < 0 ? row : at;
    xlog::logi("[%s]: nChangeIndex:%d", "CMediaSettingWidget::onRadioClick", change);
    // An administrator is not bound by the rule. A refused click still moves the mark and the
    // remembered name; only the running device is left as it is.
    const bool refused = !m_isAdmin && m_rule == 1;
    if (m_kind == Audio) {
        // If nothing is being captured, the choice is only remembered and no device is started.
        if (actions->isAudioCapturing() && !refused) {
            restartMicrophone(change, id);
        }
    } else if (actions->isVideoCapturing() && !refused) {
        xlog::logi("[%s]: NCSDKAdapter::getAdapter()->stopCaptureVideo()", "CMediaSettingWidget::onRadioClick");
        actions->stopCaptureVideo();
        xlog::logi("[%s]: NCSDKAdapter::getAdapter()->startCaptureVideo()", "CMediaSettingWidget::onRadioClick");
        // The camera is named by its position in the list; the id read above serves the microphone
        // and the log.
        actions->startCaptureVideo(0, change);
    }
}

// Switches playback at once: unlike the microphone, it asks neither for permission nor whether
// anything is running, and it sends the stop whatever getAvd() says.
void CMediaSettingWidget::onLoudSpeakerRadioClick(bool bIsChecked) {
    auto* sender = qobject_cast<QRadioButton*>(this->sender());
    if (!sender || !m_speakerList || m_speakerList->count() < 2 || !bIsChecked) {
        return;
    }
    int row = -1;
    for (int r = 0; r < m_speakerList->count(); ++r) {
        if (rowButton(m_speakerList, r) == sender) {
            row = r;
            break;
        }
    }
    if (row < 0) {
        return;
    }
    const QString id = m_speakerList->item(row)->data(Qt::UserRole).toString();
    m_curSpeakerName = m_speakerNames.value(row);
    const int at = m_speakerNames.indexOf(m_curSpeakerName);
    auto* actions = mediaDeviceActions();
    actions->stopAudioPlay();
    actions->startAudioPlay(item(at < 0 ? row : at, id));
}

// The system's device settings are the desktop's own business here: the bar or the window that
// owns the panel decides what to open for the request.
void CMediaSettingWidget::onDealDefaultError() {
    const QString page = m_kind == Audio ? QStringLiteral("recording") : QStringLiteral("camera");
    xlog::logi("[%s]: device settings asked: %s", "CMediaSettingWidget::onDealDefaultError", page.toUtf8().constData());
    emit deviceHelpRequested(page);
}

void CMediaSettingWidget::onDealLoudSpeakerError() {
    xlog::logi("[%s]: device settings asked: playback", "CMediaSettingWidget::onDealLoudSpeakerError");
    emit deviceHelpRequested(QStringLiteral("playback"));
}

// Locks the layout buttons before reporting the choice, so no second click can come in until the
// timer's second is over and onSplitViewTimeout unlocks them.
void CMediaSettingWidget::onSplitViewGropClick(int nIndex) {
    for (QAbstractButton* b : layoutButtons()) {
        b->setEnabled(false);
    }
    // Clicks bring only 0 or 1, so 4 comes from a direct call. It marks the first layout, while
    // the signal below still carries 4.
    if (nIndex == 4 && !layoutButtons().isEmpty()) {
        m_layoutGroup->button(0)->setChecked(true);
    }
    if (m_layoutTimer) {
        m_layoutTimer->start();
    }
    emit splitViewChanged(nIndex);
}

void CMediaSettingWidget::onSplitViewTimeout() {
    for (QAbstractButton* b : layoutButtons()) {
        b->setEnabled(true);
    }
}

// Reports true on each click, repeated ones included, as the HD switch does not go off by
// clicking.
void CMediaSettingWidget::onHighVqosBtnCLick() { emit highVqosBtnCLick(m_hd && m_hd->isChecked()); }

// A subclass of QWidget does not draw its style sheet's background by itself; without this
// primitive the white panel and its round corners would be missing.
void CMediaSettingWidget::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}

// updateData sets the width and then the height, so one refresh can send two sizes; the last one
// is the final one.
void CMediaSettingWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_kind == Audio) {
        emit audioWidgetSize(size());
    } else {
        emit vedioWidgetSize(size());
    }
}
