// NCPersonCenterWidget: the account pop-up under the home page's user bar: the editable name,
// account, mobile and e-mail rows, the update entry with its new-version mark, and logout.
// NCPersonCenterModel keeps the login user's mobile and passport, asks for the login user's
// record and sends a changed name to the service and to the meeting roster.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include "doors/web/nc_user.h"
#include "shell/widgets/nc_widget.h"

class NCButton;
class NCHttpManager;
class NCLabel;
class NCSDKAdapter;
class QLineEdit;
class QStackedWidget;

class NCPersonCenterModel : public QObject {
    Q_OBJECT
public:
    explicit NCPersonCenterModel(QObject* parent = nullptr, NCHttpManager* http = nullptr, NCSDKAdapter* adapter = nullptr);
    void setUserInfo(int index, const NCUser& user);
    void setUserName(const QString& name);
    QString getMobile() const { return m_mobile; }
    QString getPassport() const { return m_passport; }

signals:
    void setNickName(QString str);

private:
    NCHttpManager* m_http;
    NCSDKAdapter* m_adapter;
    QString m_mobile;
    QString m_passport;
};

class NCPersonCenterWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCPersonCenterWidget(QWidget* parent = nullptr, NCHttpManager* http = nullptr, NCSDKAdapter* adapter = nullptr);

    void setUserInfo(int index, const NCUser& user);
    // At sign-out: the name and the account, mobile and e-mail rows are emptied, so that nothing
    // of the signed-out user stays for the next one.
    void clearUser();
    QString getSaveName() const { return m_saveName; }
    void cancelSetName();
    void setUpdateTipHidden(bool hidden);

    NCPersonCenterModel* model() const { return m_model; }
    NCLabel* nameLabel() const { return m_nameLabel; }
    QLineEdit* nameEditor() const { return m_nameEditor; }
    NCButton* editButton() const { return m_editButton; }
    NCButton* saveButton() const { return m_saveButton; }
    NCButton* cancelButton() const { return m_cancelButton; }
    NCButton* logoutButton() const { return m_logoutButton; }
    NCButton* updateButton() const { return m_updateButton; }
    NCButton* newVersionMark() const { return m_newVersion; }
    NCLabel* accountValue() const { return m_account; }
    NCLabel* mobileValue() const { return m_mobile; }
    NCLabel* emailValue() const { return m_email; }
    bool isEditing() const;

signals:
    void logoutAction();
    void aboutAction();
    void updateAction();
    void activeTrayAction();
    void updateUinfo();
    void setNickName(QString str);
    void widgetSize(QSize size);

public slots:
    void onSetNickName(const QString& name);
    void setAccount(const QString& text);
    void setMobile(const QString& text);
    void setEmail(const QString& text);
    void showNameEditor();
    void onSaveName();
    void onNameTextChanged(const QString& text);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void commitName(const QString& name);
    void showName(const QString& name);
    QString loginName() const;

    NCSDKAdapter* m_adapter;
    NCPersonCenterModel* m_model;
    QString m_saveName;
    QString m_lastServerName;
    QStackedWidget* m_nameStack;
    NCLabel* m_nameLabel;
    NCButton* m_editButton;
    QLineEdit* m_nameEditor;
    NCButton* m_cancelButton;
    NCButton* m_saveButton;
    NCLabel* m_account;
    NCLabel* m_mobile;
    NCLabel* m_email;
    NCButton* m_updateButton;
    NCButton* m_moreArrow;
    NCButton* m_newVersion;
    NCButton* m_logoutButton;
};
