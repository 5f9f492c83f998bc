/*
 * Shows a recording state as icon, title and colour, and turns clicks into requests. A click
 * leaves m_state alone: it emits sigStateChanged with the state it asks for, and the button
 * changes when onStateChanged is called with the outcome. State 5 is an event and not a lasting
 * state, as it only lifts state 4.
 */
#include "media/recording/recording_button.h"

#include "shell/widgets/nc_button.h"


#include <journal/xlog.h>

RecordingButton::RecordingButton(QWidget* parent) : IconTitleButton(parent), m_parent(parent) {
    setObjectName(QStringLiteral("RecordingButton"));
    getIconButton()->setObjectName(QStringLiteral("recordIconButton"));
    getSmallTriangleBtn()->setObjectName(QStringLiteral("recordSmallTriangleButton"));
    connect(this, &IconTitleButton::iconTitleBtnClick, this, &RecordingButton::onRecordBtnClick);
    connect(this, &IconTitleButton::smallTriangleBtnClick, this, &RecordingButton::onSmallTriangleBtnClick);
    xlog::logi("PC_APP:%d:[%s]: onStateChanged(), status = 4", __LINE__, "RecordingButton::RecordingButton");
    // Starts with the disabled look; a later state 5 turns it to 0, and states 0 to 3 set their
    // own look.
    onStateChanged(4);
    setSmallTriangleHidden(false);
}

RecordingButton::~RecordingButton() = default;

void RecordingButton::onRecordBtnClick() {
    xlog::logi("PC_APP:%d:[%s]: state=%d", __LINE__, "RecordingButton::onRecordBtnClick", m_state);
    // State 0 asks for 1, and 1 or 3 ask for 0. State 4 emits 4, so listeners still hear of a
    // click on the greyed button. Other states, 2 among them, emit nothing.
    switch (m_state) {
    case 0:
        emit sigStateChanged(1);
        break;
    case 1:
    case 3:
        emit sigStateChanged(0);
        break;
    case 4:
        emit sigStateChanged(4);
        break;
    default:
        break;
    }
}

void RecordingButton::onSmallTriangleBtnClick() { emit RecordingButton::smallTriangleBtnClick(); }

// Takes the untranslated title id and translates it here; the QT_TR_NOOP marks at the callers let
// the translation tools find those texts.
void RecordingButton::applyLook(const QString& icon, const QString& titleId, const QString& colour, bool hover) {
    m_iconPath = icon;
    m_titleId = titleId;
    setIconTitle(icon, tr(titleId.toUtf8().constData()), QColor(colour));
    setHoverEnable(hover);
    setNoHover(!hover);
}

// When disabled, all four icons are the same, so the triangle looks alike whatever the mouse does.
void RecordingButton::setTriangleEnabled(bool enabled) {
    getSmallTriangleBtn()->setEnabled(enabled);
    if (enabled)
        setSmallTriangleIcons(QStringLiteral(":/theme/show_more_normal.png"), QStringLiteral(":/theme/show_more_normal.png"),
                              QStringLiteral(":/theme/show_more_selected.png"), QString());
    else
        setSmallTriangleIcons(QStringLiteral(":/theme/show_more_disabel.png"),
                              QStringLiteral(":/theme/show_more_disabel.png"),
                              QStringLiteral(":/theme/show_more_disabel.png"),
                              QStringLiteral(":/theme/show_more_disabel.png"));
}

void RecordingButton::onStateChanged(int state) {
    xlog::logi("PC_APP:%d:[%s]: state=%d", __LINE__, "RecordingButton::onStateChanged", state);
    switch (state) {
    case 0:
        applyLook(QStringLiteral(":/theme/record_begin.png"), QStringLiteral(QT_TR_NOOP("record_begin")),
                  QStringLiteral("#222222"), true);
        setTriangleEnabled(true);
        break;
    case 1:
    case 3:
        applyLook(QStringLiteral(":/theme/photo/bottombar/stopRecording.png"),
                  QStringLiteral(QT_TR_NOOP("StopRecording")), QStringLiteral("#222222"), true);
        setTriangleEnabled(true);
        break;
    case 2:
        applyLook(QStringLiteral(":/theme/record_begin.png"), QStringLiteral(QT_TR_NOOP("PauseRecording")),
                  QStringLiteral("#222222"), true);
        setTriangleEnabled(true);
        break;
    case 4:
        applyLook(QStringLiteral(":/theme/record_err.png"), QStringLiteral(QT_TR_NOOP("record_begin")),
                  QStringLiteral("#CDD1D6"), false);
        setTriangleEnabled(false);
        break;
    case 5:
        // Allowed now: a disabled button turns to "not recording"; any other keeps its state.
        if (m_state == 4) {
            // The nested call stores 0. Without the return after it, the last line would overwrite
            // that with 5 and clicks would then do nothing. In state 1, a 5 leaves m_state at 1,
            // so a click still asks for 0.
            onStateChanged(0);
            return;
        }
        setTriangleEnabled(true);
        return;
    default:
        // An unknown value keeps the present icon and title but is still stored below, after which
        // clicks emit nothing until a known state arrives.
        setTriangleEnabled(true);
        break;
    }
    m_state = state;
}
