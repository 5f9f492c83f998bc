// RecordingButton: the record button of the meeting toolbar: an icon with a title, and a small
// triangle that opens the recording settings. Its state is the recording status it shows.
#pragma once

#include <QPushButton>
#include <QWidget>

class QLabel;

class RecordingButton : public QWidget {
    Q_OBJECT
public:
    explicit RecordingButton(QWidget* parent = nullptr);
    ~RecordingButton() override;

    int getState() const { return m_state; }
    QPushButton* iconButton() const { return m_icon; }
    QPushButton* smallTriangleButton() const { return m_triangle; }
    QLabel* titleLabel() const { return m_title; }
    QString iconPath() const { return m_iconPath; }
    QString titleId() const { return m_titleId; }

signals:
    void sigStateChanged(int state);
    void smallTriangleBtnClick();

public slots:
    void onStateChanged(int state);
    void onRecordBtnClick();
    void onSmallTriangleBtnClick();

private:
    void applyLook(const QString& icon, const QString& titleId, const QString& colour, bool hover);
    void setTriangleEnabled(bool enabled);

    bool m_flag = false;
    int m_state = 0;
    QWidget* m_parent = nullptr;
    QPushButton* m_icon = nullptr;
    QPushButton* m_triangle = nullptr;
    QLabel* m_title = nullptr;
    QString m_iconPath;
    QString m_titleId;
};
