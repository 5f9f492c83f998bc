// RecordingButton: the record button of the meeting toolbar: an icon with a title, and a small
// triangle that opens the recording settings. Its state is the recording status it shows.
#pragma once

#include "shell/widgets/nc_icon_title_button.h"

class RecordingButton : public IconTitleButton {
    Q_OBJECT
public:
    explicit RecordingButton(QWidget* parent = nullptr);
    ~RecordingButton() override;

    int getState() const { return m_state; }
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
    QString m_iconPath;
    QString m_titleId;
};
