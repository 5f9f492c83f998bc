/*
 * Provides a form field whose border follows the focus, and a search box that joins an icon and an
 * edit in one frame. The field filters its own events: focus changes and showing rebuild its style
 * sheet, and the Enter keys emit a signal. The colour setters use the same rebuild, so the sheet
 * takes the stored colours and the object name as they are at that moment. The search box passes
 * on the text changes of its edit.
 */
#include "shell/widgets/nc_input_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>

#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_theme.h"

namespace {

const char kFocusedStyle[] = "#%1{background:%2;border: 2px solid rgba(17,139,251,0.50);color:%3;"
                             "padding: 9px 8px 9px 8px;border-radius: 2px;}";
const char kNormalStyle[] = "#%1{background:%2;border: 1px solid #DDDDDD;color:%3;"
                            "padding: 9px 8px 9px 8px;border-radius: 2px;}";

} // namespace

NCInputWidget::NCInputWidget(QWidget* parent) : NCLineEdit(parent) {
    m_placeholderColor = QColor(204, 204, 204);
    setFont(NCTheme::getFont(16));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The echo mode resets the input-method flag, so it comes first.
    setEchoMode(QLineEdit::Normal);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The field watches itself, so eventFilter sees each event before the field's own handlers do.
    installEventFilter(this);
}

NCInputWidget::~NCInputWidget() = default;

void NCInputWidget::setBackgroundColor(const QString& color) {
    m_backgroundColor = color;
    setFocusStyle(m_focused);
}

void NCInputWidget::setTextColor(const QString& color) {
    m_textColor = color;
    setFocusStyle(m_focused);
}

void NCInputWidget::clearText() {
    setText(QString());
}

void NCInputWidget::setFocusStyle(bool focused) {
    m_focused = focused;
    // One pass, so a colour text never feeds a later marker.
    setStyleSheet(QString::fromLatin1(focused ? kFocusedStyle : kNormalStyle)
                      .arg(objectName(), m_backgroundColor, m_textColor));
    // A style sheet's text colour also colours the placeholder; the placeholder keeps its own
    // grey, set after the sheet has been applied.
    QPalette shades = palette();
    // A palette stores its colours per group, so setting one group would leave the inactive or
    // disabled field with another placeholder colour.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        shades.setColor(group, QPalette::PlaceholderText, m_placeholderColor);
    setPalette(shades);
}

bool NCInputWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != this) {
        return NCLineEdit::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Qt reports the main key as Return and the keypad key as Enter. The signal goes out
        // before the edit handles the key.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            emit enterAction();
        }
        break;
    }
    case QEvent::FocusIn:
        setFocusStyle(true);
        break;
    case QEvent::FocusOut:
        setFocusStyle(false);
        break;
    case QEvent::Show:
        // The constructor applies no sheet, and the owner may name the field after setting
        // colours. Restyling on show builds the rule with the name the field has by then.
        setBackgroundColor(m_backgroundColor);
        break;
    default:
        break;
    }
    // The field itself still handles every event.
    return false;
}

NCCustomLineEdit::NCCustomLineEdit(QWidget* parent) : QWidget(parent) {
    m_icon = new NCImageWidget();
    // The size must be fixed before the image is set, because setPixmap compares the picture with
    // twice the widget's current size, here 24x24.
    m_icon->setFixedSize(12, 12);
    m_icon->setImagePath(QStringLiteral(":theme/memberSearch.png"));
    m_icon->setStyleSheet(QStringLiteral("border:0px solid red;border-width:0px;border-style:none;"));

    m_lineEdit = new QLineEdit();
    m_lineEdit->setFont(NCTheme::getFont(14));
    m_lineEdit->setPlaceholderText(QStringLiteral("search"));
    m_lineEdit->setContextMenuPolicy(Qt::NoContextMenu);
    m_lineEdit->setObjectName(QStringLiteral("m_pInputeditInfo"));
    m_lineEdit->setStyleSheet(QStringLiteral(
        "QLineEdit#m_pInputeditInfo{background:transparent;color:#1E2126;border:0px solid #A8B5C3;"
        "margin:0px 0px 0px 0px;border-width:0px;}"
        "QLineEdit#m_pInputeditInfo:focus{border:0px solid red;border-width:0px;border-style:none;}"));

    m_frame = new QWidget(this);
    auto* frameRow = new QHBoxLayout(m_frame);
    frameRow->setContentsMargins(0, 0, 0, 0);
    frameRow->addStretch();
    frameRow->addWidget(m_icon);
    frameRow->addWidget(m_lineEdit);
    frameRow->addStretch();
    // This sheet has no selector, so it also reaches the child widgets. The icon and the edit
    // therefore carry sheets of their own that remove the border.
    m_frame->setStyleSheet(QStringLiteral("background-color:#FAFAFA;border-radius:3px;border:1px solid #A8B5C3"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(0);
    row->addWidget(m_frame);

    // QLineEdit emits this for text set by code as well as for typing, so listeners hear both.
    connect(m_lineEdit, &QLineEdit::textChanged, this, &NCCustomLineEdit::textChanged);
}

NCCustomLineEdit::~NCCustomLineEdit() = default;

void NCCustomLineEdit::setPlaceholderText(const QString& text) {
    m_lineEdit->setPlaceholderText(text);
}
