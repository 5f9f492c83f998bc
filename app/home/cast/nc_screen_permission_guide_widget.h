// NCScreenPermissionGuideWidget: a small frameless dialog that explains how to let the program
// record the screen, with an accept and a reject button. Deleted when closed. Nothing opens it
// on a desktop whose screen capture needs no permission.
#pragma once

#include <QDialog>

class NCButton;
class NCLabel;
class NCTitleBar;

class NCScreenPermissionGuideWidget : public QDialog {
    Q_OBJECT
public:
    explicit NCScreenPermissionGuideWidget(QWidget* parent = nullptr);
    ~NCScreenPermissionGuideWidget() override;

    void setAcceptText(const QString& text);
    void setRejectText(const QString& text);
    void setContentText(const QString& text);

    NCButton* acceptButton() const { return m_pSureBtn; }
    NCButton* rejectButton() const { return m_pCancelBtn; }
    NCLabel* contentLabel() const { return m_pContent; }

private:
    NCTitleBar* m_pTitleBar = nullptr;
    NCLabel* m_pContent = nullptr;
    NCButton* m_pSureBtn = nullptr;
    NCButton* m_pCancelBtn = nullptr;
};
