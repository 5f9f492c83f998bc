// The two small windows the sign-in pages open from their links: the advice for a missing SMS
// code (KeloNotReceiveCodeWidget) and the service agreement (KeloServeProtocolWidget). Both are
// frameless, shown centred, closed on request and kept for the next use by their page.
#pragma once

#include "shell/widgets/nc_widget.h"

class NCButton;
class NCTitleBar;
class QTextEdit;

class KeloNotReceiveCodeWidget : public NCWidget {
    Q_OBJECT
public:
    explicit KeloNotReceiveCodeWidget(QWidget* parent = nullptr);
    ~KeloNotReceiveCodeWidget() override;

    NCTitleBar* titleBar() const { return m_titleBar; }
    NCButton* knowButton() const { return m_knowButton; }

signals:
    void closeNotReceiveCodeWidgetSignal();

private:
    NCTitleBar* m_titleBar;
    NCButton* m_knowButton;
};

class KeloServeProtocolWidget : public NCWidget {
    Q_OBJECT
public:
    explicit KeloServeProtocolWidget(QWidget* parent = nullptr);
    ~KeloServeProtocolWidget() override;

    NCTitleBar* titleBar() const { return m_titleBar; }
    QTextEdit* textEdit() const { return m_text; }

signals:
    void closeServeProtocolWidgetSignal();

private:
    NCTitleBar* m_titleBar;
    QTextEdit* m_text;
};
