#include "recording_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <journal/xlog.h>

RecordingButton::RecordingButton(QWidget* parent) : QWidget(parent), m_parent(parent) {
    setObjectName(QStringLiteral("RecordingButton"));
    m_icon = new QPushButton(this);
    m_icon->setObjectName(QStringLiteral("recordIconButton"));
    m_icon->setFixedSize(24, 24);
    m_icon->setIconSize(QSize(24, 24));
    m_icon->setFlat(true);
    m_triangle = new QPushButton(this);
    m_triangle->setObjectName(QStringLiteral("recordSmallTriangleButton"));
    m_triangle->setFixedSize(12, 12);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("recordTitleLabel"));
    m_title->setAlignment(Qt::AlignCenter);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addStretch();
    top->addWidget(m_icon);
    top->addWidget(m_triangle, 0, Qt::AlignTop);
    top->addStretch();
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(2);
    box->addLayout(top);
    box->addWidget(m_title);
    connect(m_icon, &QPushButton::clicked, this, &RecordingButton::onRecordBtnClick);
    connect(m_triangle, &QPushButton::clicked, this, &RecordingButton::onSmallTriangleBtnClick);
    xlog::logi("PC_APP:%d:[%s]: onStateChanged(), status = 4", __LINE__, "RecordingButton::RecordingButton");
    onStateChanged(4);
    m_triangle->show();
}

RecordingButton::~RecordingButton() = default;

void RecordingButton::onRecordBtnClick() {
    xlog::logi("PC_APP:%d:[%s]: state=%d", __LINE__, "RecordingButton::onRecordBtnClick", m_state);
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

void RecordingButton::onSmallTriangleBtnClick() { emit smallTriangleBtnClick(); }

void RecordingButton::applyLook(const QString& icon, const QString& titleId, const QString& colour, bool hover) {
    m_iconPath = icon;
    m_titleId = titleId;
    m_icon->setIcon(QIcon(icon));
    m_title->setText(tr(titleId.toUtf8().constData()));
    m_title->setStyleSheet(QStringLiteral("color:%1;").arg(colour));
    setAttribute(Qt::WA_Hover, hover);
}

void RecordingButton::setTriangleEnabled(bool enabled) {
    m_triangle->setEnabled(enabled);
    const QString image = enabled ? QStringLiteral(
        "QPushButton{border-image:url(:/theme/show_more_normal.png);}"
        "QPushButton:hover{border-image:url(:/theme/show_more_normal.png);}"
        "QPushButton:pressed{border-image:url(:/theme/show_more_selected.png);}")
                                  : QStringLiteral("QPushButton{border-image:url(:/theme/show_more_disabel.png);}");
    m_triangle->setStyleSheet(image);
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
            onStateChanged(0);
            return;
        }
        setTriangleEnabled(true);
        return;
    default:
        setTriangleEnabled(true);
        break;
    }
    m_state = state;
}
