// NCMessageBox: the program's confirmation dialog. Frameless, fixed 430 px wide, with its own
// rounded background and shadow, a title bar with a close button, the message, an optional
// option tick and a confirm and a cancel button. exec() answers:
//     1 (Accepted)    confirmed with the option unticked (or no option shown)
//     100             confirmed with the option ticked
//     0 (Rejected)    cancel, Escape or the title bar's close button
// The box deletes itself once closed; callers use only the result of exec().
#pragma once

#include <QDialog>

class NCButton;
class NCLabel;
class NCRadioButton;
class NCTitleBar;
class NCWidget;
class QSpacerItem;
class TranslucentWindow;

class NCMessageBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOptionTicked = 100;

    explicit NCMessageBox(QWidget* parent = nullptr);
    ~NCMessageBox() override;

    // A hidden box with title, texts and content set; the cancel button only for a non-empty
    // cancel text.
    static NCMessageBox* createMessageBox(QWidget* parent, const QString& content, const QString& mainText,
                                          const QString& cancelText, const QString& title);
    // The box that asks before quitting during a meeting.
    static NCMessageBox* createQuitMessageBox(QWidget* parent);

    void setTitle(const QString& text);
    void setContent(const QString& text);
    // Hides the text; the spacings above and below it stay.
    void setContentVisible(bool visible);
    // Each button becomes as wide as its text plus 48 px.
    void setMainText(const QString& text);
    void setCancelText(const QString& text);
    void setCheckBox(const QString& text, bool checked);

    NCTitleBar* titleBar() const { return m_titleBar; }
    NCButton* mainButton() const { return m_mainButton; }
    NCButton* cancelButton() const { return m_cancelButton; }
    NCLabel* contentLabel() const { return m_contentLabel; }
    NCWidget* body() const { return m_body; }
    NCRadioButton* checkBox() const { return m_checkBox; }

public slots:
    void onMainClick();
    void onCancelClick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TranslucentWindow* m_translucency = nullptr;
    NCTitleBar* m_titleBar = nullptr;
    NCButton* m_mainButton = nullptr;
    NCButton* m_cancelButton = nullptr;
    NCLabel* m_contentLabel = nullptr;
    NCWidget* m_body = nullptr;
    QSpacerItem* m_buttonSpacer = nullptr;
    NCRadioButton* m_checkBox = nullptr;
};
