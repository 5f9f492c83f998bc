// Text inputs of the forms: NCInputWidget, the single-line field of the login and join pages,
// bordered grey and blue while it has the focus, that reports the Enter key; NCCustomLineEdit,
// the member list's search box (magnifier and edit in a light rounded frame).
#pragma once

#include <QString>
#include <QWidget>

#include "shell/widgets/nc_line_edit.h"

class NCImageWidget;
class QLineEdit;

class NCInputWidget : public NCLineEdit {
    Q_OBJECT
public:
    explicit NCInputWidget(QWidget* parent = nullptr);
    ~NCInputWidget() override;

    // Both store the colour and restyle for the current focus state.
    void setBackgroundColor(const QString& color);
    void setTextColor(const QString& color);
    void clearText();
    // The 2 px blue border when focused, else the 1 px grey one; the rules name the input by
    // its object name, which the owner gives it.
    void setFocusStyle(bool focused);
    bool isFocusStyled() const { return m_focused; }

signals:
    void enterAction();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_backgroundColor = QStringLiteral("#ffffff");
    QString m_textColor = QStringLiteral("#333333");
    bool m_focused = false;
};

class NCCustomLineEdit : public QWidget {
    Q_OBJECT
public:
    explicit NCCustomLineEdit(QWidget* parent = nullptr);
    ~NCCustomLineEdit() override;

    void setPlaceholderText(const QString& text);
    QLineEdit* lineEdit() const { return m_lineEdit; }
    NCImageWidget* searchIcon() const { return m_icon; }
    QWidget* frame() const { return m_frame; }

signals:
    void textChanged(const QString& text);

private:
    NCImageWidget* m_icon = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QWidget* m_frame = nullptr;
};
