// ProgressDialog: the progress of one recording merge: the folder, a progress bar and the
// percent. Closing it before the end asks whether to stop the merge.
#pragma once

#include <QDialog>

#include <functional>

class NCTitleBar;
class QLabel;
class QProgressBar;
class TranslucentWindow;

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    // The answer to "stop the merge?": true stops it. Tests replace the modal question.
    using AskStop = std::function<bool(QWidget* parent)>;

    ProgressDialog(const QString& folder, QWidget* parent = nullptr);
    ~ProgressDialog() override;

    void setFolderPath(const QString& folder);
    void setAskStop(AskStop ask) { m_askStop = std::move(ask); }
    int progress() const { return m_progress; }

    QProgressBar* progressBar() const { return m_bar; }
    QLabel* percentLabel() const { return m_percent; }
    QLabel* folderNameLabel() const { return m_folderName; }
    QLabel* pathLabel() const { return m_path; }
    NCTitleBar* titleBar() const { return m_titleBar; }

signals:
    void sigCancel();

public slots:
    void setProgressValue(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TranslucentWindow* m_translucency = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_fileName = nullptr;
    QLabel* m_folderName = nullptr;
    QLabel* m_merging = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_save = nullptr;
    QLabel* m_path = nullptr;
    NCTitleBar* m_titleBar = nullptr;
    int m_progress = 0;
    AskStop m_askStop;
};
