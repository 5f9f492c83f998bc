// TipWidget makes the grey tip the member list shows when the host tries to manage a guest;
// MyMessageBox is a frameless dialog with a title bar, a wrapped message and three blue buttons,
// whose answer is exec()'s result: 1 left, 100 middle, 0 right (and any other rejection).
#pragma once

#include <QDialog>
#include <QString>

#include "shell/widgets/nc_widget.h"

class NCButton;
class NCLabel;
class NCTitleBar;
class TranslucentWindow;

class TipWidget : public NCWidget {
    Q_OBJECT
public:
    explicit TipWidget(QWidget* owner);
    ~TipWidget() override;

    // A new transparent strip as wide as the owner, a child of it, with the grey tip at its
    // right end; the caller places and shows it.
    NCWidget* createTipWidget();

private:
    QWidget* m_owner;
};

class MyMessageBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int kLeftResult = 1;
    static constexpr int kMiddleResult = 100;
    static constexpr int kRightResult = 0;

    explicit MyMessageBox(QWidget* parent = nullptr);
    ~MyMessageBox() override;

    // A box with the title, message and button texts. The caller connects the button signals
    // to the slots of the same side, runs exec() and reads the result; the box deletes itself
    // when closed.
    static MyMessageBox* createMessageBox(QWidget* parent, const QString& message, const QString& leftText,
                                          const QString& middleText, const QString& rightText,
                                          const QString& title);

    NCTitleBar* titleBar() const { return m_titleBar; }
    NCLabel* messageLabel() const { return m_message; }
    NCButton* leftButton() const { return m_left; }
    NCButton* middleButton() const { return m_middle; }
    NCButton* rightButton() const { return m_right; }

signals:
    void sigLeftBtnClick();
    void sigMidBtnClick();
    void sigRightBtnClick();

public slots:
    void onLeftBtnClick();
    void onMidBtnClick();
    void onRightBtnClick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TranslucentWindow* m_translucency = nullptr;
    NCTitleBar* m_titleBar = nullptr;
    NCWidget* m_panel = nullptr;
    NCLabel* m_message = nullptr;
    NCButton* m_left = nullptr;
    NCButton* m_middle = nullptr;
    NCButton* m_right = nullptr;
};
