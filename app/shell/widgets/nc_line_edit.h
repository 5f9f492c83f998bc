// Text entry of the widget set: NCLineEdit draws a placeholder in a colour of its own;
// NCIMMessageLineEdit is the in-meeting chat input, a text field joined to a send button that
// emits the typed text at most once per second.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QWidget>

class NCButton;

class NCLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit NCLineEdit(QWidget* parent = nullptr);
    ~NCLineEdit() override;

    // Drawn while the edit is empty; owners assign both directly.
    QString m_placeholderText;
    QColor m_placeholderColor;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class NCIMMessageLineEdit : public QWidget {
    Q_OBJECT
public:
    explicit NCIMMessageLineEdit(QWidget* parent = nullptr);
    ~NCIMMessageLineEdit() override;

    void clear();
    QString text() const;
    QLineEdit* getLineEdit() const { return m_lineEdit; }
    NCButton* getSendButton() const { return m_sendButton; }
    void setMaxLength(int length);
    void setPlaceholderText(const QString& text);
    // Whole widget w wide; the text field 125 px below 201, else 220 px.
    void setEditWidth(int width);

signals:
    void clickSend(const QString& text);

public slots:
    // Emits clickSend with the current text, unless it was already emitted in this second.
    void onSendMsg();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_lineEdit = nullptr;
    NCButton* m_sendButton = nullptr;
    uint32_t m_lastSendSecond = 0;
};
