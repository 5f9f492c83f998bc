/*
 * Builds the account pop-up and carries the user's name between its editor, its label, the HTTP
 * manager and the meeting adapter. A name comes in through the model's setNickName signal;
 * onSetNickName puts it into the editor, the label and m_saveName, the value a cancelled edit
 * returns to. A save goes the other way: onSaveName checks the text, commitName hands it to the
 * model, and the model sends it out and emits setNickName, so the same slot refreshes the panel.
 * The account, mobile and e-mail rows partly overwrite one another, so the order in which their
 * setters run matters.
 */
#include "home/pages/nc_person_center_widget.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "doors/adapter/meeting_user.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_theme.h"
#include "shell/widgets/plain_text.h"

namespace {

// The normal and the warning look of the name editor. They differ in border colour alone, so
// nothing moves when one replaces the other.
const char* const kEditorGrey =
    "height:28px; font-weight:500; color:rgba(0, 0, 0, 1); line-height:28px; border:1px solid #CCCCCC;";
const char* const kEditorRed =
    "height:28px; font-weight:500; color:rgba(0, 0, 0, 1); line-height:28px;  border:1px solid red;";
const char* const kProfileCaptionStyle = "height:20px;font-weight:100;color:rgba(0,0,0,1);line-height:20px; border: 0px";
const char* const kValueStyle = "height:20px;font-weight:450;color:rgba(102,102,102,1);line-height:20px; border: 0px";
// Used both as the fixed width of the value labels and as the limit showElided cuts to; the two
// have to stay equal for a cut text to fill its label exactly.
constexpr int kValueWidth = 128;
constexpr int kNameWidth = 100;

NCLabel* caption(QWidget* parent, const QString& text) {
    auto* label = new NCLabel(parent);
    label->setText(text);
    label->setFont(NCTheme::getFont(14));
    label->setStyleSheet(QString::fromLatin1(kProfileCaptionStyle));
    return label;
}

NCLabel* value(QWidget* parent, const QString& name) {
    auto* label = new NCLabel(parent);
    label->setObjectName(name);
    label->setFont(NCTheme::getFont(14));
    label->setFixedWidth(kValueWidth);
    label->setStyleSheet(QString::fromLatin1(kValueStyle));
    // The values come from the account service: shown as written, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Shows text elided on the right to the value width, with the whole text as tooltip.
void showElided(NCLabel* label, const QString& text) {
    // Measured with the label's own font, so the font has to be set first, as value() does. The
    // label keeps just the cut text; the whole value lives on in the tooltip.
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, kValueWidth));
    label->setToolTip(kelo::plaintext::toolTip(text));
}

// The stretch at the end takes the spare width, so the widgets stay at the left at the given
// offsets. A null second widget drops the gap as well. The box has no parent yet: the caller has
// to add it to a layout, which then owns it.
QHBoxLayout* row(int before, QWidget* first, int gap, QWidget* second) {
    auto* box = new QHBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addSpacing(before);
    box->addWidget(first);
    if (second != nullptr) {
        box->addSpacing(gap);
        box->addWidget(second);
    }
    box->addStretch();
    return box;
}

} // namespace

// ---- model

NCPersonCenterModel::NCPersonCenterModel(QObject* parent, NCHttpManager* http, NCSDKAdapter* adapter)
    : QObject(parent), m_http(http != nullptr ? http : NCHttpManager::instance()),
      m_adapter(adapter != nullptr ? adapter : NCSDKAdapter::getAdapter()) {}

// Mixes two sources: the name comes from the argument, mobile and passport from the adapter's
// login user. The widget reads the getters after this call, since they are filled at its end.
void NCPersonCenterModel::setUserInfo(int index, const NCUser& user) {
    Q_UNUSED(index);
    emit setNickName(user.displayName);
    const NCUser login = m_adapter->loginUser();
    // User id 0 means there is no login user to ask about, so no record is requested; mobile and
    // passport are still overwritten below.
    if (login.userId != 0) {
        m_http->queryListUserInfo({login.userId});
    }
    m_mobile = login.mobile;
    m_passport = login.account;
}

// The name goes to the service, then to the meeting under the login user's id, and is then
// announced to the panel. No result of the two calls is looked at before the signal.
void NCPersonCenterModel::setUserName(const QString& name) {
    xlog::logi("[%s]: set user name = %s", "NCPersonCenterModel::setUserName", name.toUtf8().constData());
    m_http->setUinfoName(name);
    m_adapter->setMeetingUserName(m_adapter->loginUser().userId, name.toUtf8().toStdString());
    emit setNickName(name);
}

// ---- panel

NCPersonCenterWidget::NCPersonCenterWidget(QWidget* parent, NCHttpManager* http, NCSDKAdapter* adapter)
    : NCWidget(parent, true), m_adapter(adapter != nullptr ? adapter : NCSDKAdapter::getAdapter()),
      m_model(new NCPersonCenterModel(this, http, m_adapter)) {
    // The model was given the adapter already resolved above, not the raw argument. This relies on
    // m_adapter being declared before m_model, because members are initialised in declaration
    // order.
    setObjectName(QStringLiteral("NCPersonCenterWidget"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Lets the corners outside the rounded shape drawn in paintEvent show what lies behind the
    // window.
    setAttribute(Qt::WA_TranslucentBackground);
    installEventFilter(this);
    setStyleSheet(QStringLiteral("background:rgba(255,255,255,1);"
                                 "border-radius:4px;border:0px solid #EEEEEE;"));
    setFixedWidth(240);

    // Both pages have the stack's own size, 240 by 44, so changing between display and edit does
    // not shift the rows below.
    m_nameStack = new QStackedWidget(this);
    m_nameStack->setFixedSize(240, 44);
    m_nameStack->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* display = new NCWidget(m_nameStack);
    display->setFixedSize(240, 44);
    m_nameLabel = new NCLabel(display);
    m_nameLabel->setObjectName(QStringLiteral("personName"));
    m_nameLabel->setFont(NCTheme::getFont(20));
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setStyleSheet(
        QStringLiteral("height:28px;font-weight:500;color:rgba(0,0,0,1);line-height:28px;  border:1px solid white;"));
    m_editButton = new NCButton(display);
    m_editButton->setObjectName(QStringLiteral("personEditButton"));
    m_editButton->setFixedSize(24, 24);
    m_editButton->setIcons(QStringLiteral(":/theme/editIcon.png"), QStringLiteral(":/theme/editingIcon.png"),
                           QStringLiteral(":/theme/editingIcon.png"));
    // A blank line as high as the hint on the edit page, so the name sits above the same 14 px on
    // both pages.
    auto* empty = new NCLabel(display);
    empty->setFont(NCTheme::getFont(10));
    empty->setFixedHeight(14);
    auto* displayBox = new QVBoxLayout(display);
    displayBox->setContentsMargins(0, 0, 0, 0);
    displayBox->setSpacing(0);
    auto* displayTop = new QHBoxLayout;
    displayTop->addSpacing(18);
    displayTop->addWidget(m_nameLabel);
    displayTop->addStretch();
    displayTop->addWidget(m_editButton);
    displayTop->addSpacing(22);
    displayBox->addLayout(displayTop);
    displayBox->addLayout(row(22, empty, 0, nullptr));

    auto* edit = new NCWidget(m_nameStack);
    edit->setFixedSize(240, 44);
    m_nameEditor = new QLineEdit(edit);
    m_nameEditor->setObjectName(QStringLiteral("personNameEditor"));
    m_nameEditor->setFixedSize(160, 28);
    m_nameEditor->setFont(NCTheme::getFont(14));
    m_nameEditor->setStyleSheet(QString::fromLatin1(kEditorGrey));
    // Typing is limited to 20 characters without a space; a 21st is refused. Zero characters are
    // allowed so that the field can be emptied while typing, which is why the empty case is
    // handled again on saving. Names put in with setText are not held to this pattern.
    m_nameEditor->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^ ]{0,20}")), m_nameEditor));
    m_cancelButton = new NCButton(edit);
    m_cancelButton->setObjectName(QStringLiteral("personCancelButton"));
    m_cancelButton->setFixedSize(24, 24);
    m_cancelButton->setIcons(QStringLiteral(":/theme/cancelBtn.png"), QStringLiteral(":/theme/cancelBtn.png"),
                             QStringLiteral(":/theme/cancelBtn.png"), QStringLiteral(":/theme/cancelBtn.png"));
    m_saveButton = new NCButton(edit);
    m_saveButton->setObjectName(QStringLiteral("personSaveButton"));
    m_saveButton->setFixedSize(24, 24);
    m_saveButton->setIcons(QStringLiteral(":/theme/saveBtn.png"), QStringLiteral(":/theme/saveBtn.png"),
                           QStringLiteral(":/theme/saveBtn.png"), QStringLiteral(":/theme/saveBtn.png"));
    auto* hint = new NCLabel(edit);
    hint->setFont(NCTheme::getFont(10));
    hint->setFixedHeight(14);
    hint->setStyleSheet(QStringLiteral("color:rgba(153, 153, 153, 1); border: 0px; background-color:transparent;"));
    hint->setText(tr("name cannot be empty"));
    auto* editBox = new QVBoxLayout(edit);
    editBox->setContentsMargins(0, 0, 0, 0);
    editBox->setSpacing(0);
    // The fixed parts add up to 22 + 160 + 4 + 24 + 24 + 4 = 238 of the 240 px available, so a
    // wider editor needs a smaller gap or button.
    auto* editTop = new QHBoxLayout;
    editTop->addSpacing(22);
    editTop->addWidget(m_nameEditor);
    editTop->addSpacing(4);
    editTop->addWidget(m_cancelButton);
    editTop->addWidget(m_saveButton);
    editTop->addSpacing(4);
    editBox->addLayout(editTop);
    editBox->addLayout(row(22, hint, 0, nullptr));
    // The order gives the page numbers used elsewhere: 0 is the display page, 1 the edit page that
    // isEditing tests for.
    m_nameStack->addWidget(display);
    m_nameStack->addWidget(edit);

    m_account = value(this, QStringLiteral("personAccount"));
    m_mobile = value(this, QStringLiteral("personMobile"));
    m_email = value(this, QStringLiteral("personEmail"));
    auto* separator = new NCWidget(this);
    separator->setFixedSize(196, 1);
    separator->setStyleSheet(QStringLiteral("height:20px; background-color:rgba(204, 204, 204, 1);"));
    m_updateButton = new NCButton(this);
    m_updateButton->setObjectName(QStringLiteral("personUpdateButton"));
    m_updateButton->setText(tr("update"));
    m_updateButton->setStyleSheet(QString::fromLatin1(kProfileCaptionStyle));
    m_updateButton->setTextAlign(0);
    m_updateButton->setFixedWidth(200);
    m_updateButton->setFont(NCTheme::getFont(14));
    // The arrow and the mark are placed by hand inside the update button, so its fixed width has
    // to be set before. With 200 px the arrow starts at 174; the mark starts at 200 - 54 - 16 =
    // 130 and ends at 170, 4 px before the arrow.
    m_moreArrow = new NCButton(m_updateButton);
    m_moreArrow->setObjectName(QStringLiteral("personMoreArrow"));
    m_moreArrow->setFixedSize(16, 16);
    m_moreArrow->setIcons(QStringLiteral(":/theme/moreBtn.png"));
    m_moreArrow->move(m_updateButton->width() - 26, 0);
    m_newVersion = new NCButton(m_updateButton);
    m_newVersion->setObjectName(QStringLiteral("personNewVersion"));
    m_newVersion->setFixedSize(40, 18);
    m_newVersion->setIcons(QStringLiteral(":/theme/new_version.png"));
    m_newVersion->move(m_updateButton->width() - 54 - m_moreArrow->width(), 0);
    // Stays hidden until setUpdateTipHidden(false) is called.
    m_newVersion->hide();
    m_logoutButton = new NCButton(this);
    m_logoutButton->setObjectName(QStringLiteral("personLogoutButton"));
    m_logoutButton->setText(tr("logout"));
    m_logoutButton->setFont(NCTheme::getFont(14));
    m_logoutButton->setFixedSize(194, 30);
    m_logoutButton->setStyleSheet(QStringLiteral("width:150px;height:30px;font-weight:400;color:rgba(38,155,255,1);"
                                                 "border-radius:4px; border:1px solid rgba(17,139,251,1);"));

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addSpacing(21);
    box->addWidget(m_nameStack);
    box->addSpacing(7);
    box->addLayout(row(22, caption(this, tr("account")), 38, m_account));
    box->addSpacing(14);
    box->addLayout(row(22, caption(this, tr("mobile")), 24, m_mobile));
    box->addSpacing(14);
    box->addLayout(row(22, caption(this, tr("email")), 38, m_email));
    box->addSpacing(17);
    box->addWidget(separator, 0, Qt::AlignHCenter);
    box->addSpacing(13);
    box->addLayout(row(22, m_updateButton, 0, nullptr));
    box->addSpacing(14);
    box->addLayout(row(22, m_logoutButton, 0, nullptr));
    box->addSpacing(25);
    box->addStretch();
    // The rows keep their heights: the pop-up is sized from the panel, never the panel from
    // the pop-up's first size.
    setFixedHeight(box->sizeHint().height());

    connect(m_editButton, &NCButton::clicked, this, &NCPersonCenterWidget::showNameEditor);
    connect(m_cancelButton, &NCButton::clicked, this, &NCPersonCenterWidget::cancelSetName);
    connect(m_saveButton, &NCButton::clicked, this, &NCPersonCenterWidget::onSaveName);
    connect(m_nameEditor, &QLineEdit::textChanged, this, &NCPersonCenterWidget::onNameTextChanged);
    // The arrow and the mark lie on top of the update button and take the clicks that hit them, so
    // they need the same connection for the whole row to react.
    for (NCButton* button : {m_updateButton, m_moreArrow, m_newVersion}) {
        connect(button, &NCButton::clicked, this, &NCPersonCenterWidget::updateAction);
    }
    // The signal goes out first, so directly connected slots run before the remembered name is
    // dropped.
    connect(m_logoutButton, &NCButton::clicked, this, [this] {
        emit logoutAction();
        m_lastServerName.clear();
    });
    connect(m_model, &NCPersonCenterModel::setNickName, this, &NCPersonCenterWidget::onSetNickName);
}

// Asks the adapter at each call instead of keeping a copy, so comparisons see the login record as
// it is at that moment.
QString NCPersonCenterWidget::loginName() const {
    return m_adapter != nullptr ? m_adapter->loginUser().displayName : QString();
}

bool NCPersonCenterWidget::isEditing() const {
    return m_nameStack->currentIndex() == 1;
}

// The model emits setNickName during this call, so the name is already updated when the rows are
// filled from its getters.
void NCPersonCenterWidget::setUserInfo(int index, const NCUser& user) {
    m_model->setUserInfo(index, user);
    m_mobile->setText(m_model->getMobile());
    // The mobile number is set here uncut; a tooltip left by an earlier setMobile would show an
    // old number.
    m_mobile->setToolTip(QString());
    // Without a passport the account row keeps what it showed before.
    if (!m_model->getPassport().isEmpty()) {
        showElided(m_account, m_model->getPassport());
    }
}

void NCPersonCenterWidget::clearUser() {
    for (NCLabel* value : {m_account, m_mobile, m_email}) {
        value->clear();
        value->setToolTip(QString());
    }
    m_lastServerName.clear();
    // Sends an empty name through the usual path, which empties the editor, the label and
    // m_saveName together. The stack page is left as it is.
    onSetNickName(QString());
}

void NCPersonCenterWidget::showName(const QString& name) {
    if (QFontMetrics(QFont()).horizontalAdvance(name) >= kNameWidth) {
        m_nameLabel->setText(QFontMetrics(QFont()).elidedText(name, Qt::ElideRight, kNameWidth));
    } else {
        m_nameLabel->setText(name);
    }
}

// The single entry for a name from the model. m_saveName has to follow the editor here, because
// cancelSetName writes it back.
void NCPersonCenterWidget::onSetNickName(const QString& name) {
    m_nameEditor->setText(name);
    m_saveName = name;
    showName(name);
    // Remembers a name that differs from the login record as the fallback for an empty save. With
    // login name "Ann" and a new name "Ann B", saving an empty field brings back "Ann B".
    if (m_nameEditor->text() != loginName()) {
        m_lastServerName = m_nameEditor->text();
    }
}

// An empty text is ignored, so this cannot clear the row; clearUser does that.
void NCPersonCenterWidget::setAccount(const QString& text) {
    if (!text.isEmpty()) {
        showElided(m_account, text);
    }
}

// An empty text clears the e-mail row but leaves the account row alone; a non-empty one fills
// both.
void NCPersonCenterWidget::setEmail(const QString& text) {
    showElided(m_email, text);
    if (!text.isEmpty()) {
        setAccount(text);
    }
}

void NCPersonCenterWidget::setMobile(const QString& text) {
    // A record without a mobile number tells nothing new: the rows keep what the sign-in gave
    // (the e-mail row is no place for the name typed at sign-in).
    if (text.isEmpty()) {
        return;
    }
    showElided(m_mobile, text);
    // The number becomes the account too, and the e-mail row is emptied. A later setEmail with a
    // text takes over the account row again, while the mobile row stays.
    setAccount(text);
    setEmail(QString());
}

void NCPersonCenterWidget::setUpdateTipHidden(bool hidden) {
    m_newVersion->setHidden(hidden);
}

// The editor needs no filling here: onSetNickName and cancelSetName have already put the current
// name into it.
void NCPersonCenterWidget::showNameEditor() {
    m_nameStack->setCurrentIndex(1);
}

// Runs for setText as well as for typing. An empty field gets the red border at once; the grey one
// comes back here while the user is typing, that is, with the focus in the editor.
void NCPersonCenterWidget::onNameTextChanged(const QString& text) {
    if (m_nameEditor->text().isEmpty()) {
        m_nameEditor->setStyleSheet(QString::fromLatin1(kEditorRed));
        m_nameEditor->setFont(NCTheme::getFont(14));
    } else if (!text.isEmpty() && m_nameEditor->hasFocus()) {
        m_nameEditor->setStyleSheet(QString::fromLatin1(kEditorGrey));
    }
}

void NCPersonCenterWidget::onSaveName() {
    if (m_nameEditor->text().isEmpty()) {
        // An empty name is not sent. The field gets the last differing name or else the login
        // name, and the edit page stays open for another try. The border is set here directly, as
        // the click on the button may have taken the focus that onNameTextChanged asks for.
        m_nameEditor->setText(m_lastServerName.isEmpty() ? loginName() : m_lastServerName);
        m_nameEditor->setStyleSheet(QString::fromLatin1(kEditorGrey));
        return;
    }
    m_nameStack->setCurrentIndex(0);
    // Copied before commitName, which leads to the editor being written again through
    // onSetNickName.
    const QString name = m_nameEditor->text();
    commitName(name);
    m_saveName = name;
    // Emitted last, so a listener that calls getSaveName already gets the new name.
    emit updateUinfo();
}

void NCPersonCenterWidget::commitName(const QString& name) {
    if (m_nameEditor->text().isEmpty()) {
        m_nameEditor->setStyleSheet(QString::fromLatin1(kEditorRed));
        m_nameEditor->setFont(NCTheme::getFont(14));
        return;
    }
    if (!name.isEmpty() && m_nameEditor->hasFocus()) {
        m_nameEditor->setStyleSheet(QString::fromLatin1(kEditorGrey));
    }
    // Comes back through setNickName into onSetNickName before it returns, so the two lines below
    // write values that are already in place.
    m_model->setUserName(name);
    m_nameEditor->setText(name);
    showName(name);
}

void NCPersonCenterWidget::cancelSetName() {
    // An empty saved name is just logged; the edit is still cancelled and the field left blank.
    if (m_saveName.isEmpty()) {
        xlog::logi("[%s]: m_saveName is empty", "NCPersonCenterWidget::cancelSetName");
    }
    m_nameEditor->setText(m_saveName);
    m_nameStack->setCurrentIndex(0);
}

bool NCPersonCenterWidget::event(QEvent* event) {
    // The activation change arrives on gaining as well as on losing the active state, hence the
    // test against the active window. Cancelling before hiding drops an unsaved name, so the
    // pop-up opens next time on the display page.
    if (event->type() == QEvent::ActivationChange && isVisible() && QApplication::activeWindow() != this) {
        cancelSetName();
        hide();
    }
    return NCWidget::event(event);
}

void NCPersonCenterWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect(), 8, 8);
    painter.fillPath(path, Qt::white);
    // Ended before the base class runs, since two painters cannot be active on one widget at the
    // same time.
    painter.end();
    NCWidget::paintEvent(event);
}

void NCPersonCenterWidget::resizeEvent(QResizeEvent* event) {
    // Passes on the new size from the event, before the base class handles the resize.
    emit widgetSize(event->size());
    NCWidget::resizeEvent(event);
}
