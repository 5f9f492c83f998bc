/*
 * Builds the tip, progress and result windows of the crash recovery and shows each at its step.
 * The windows only report clicks; CrashRecoveryWindows hides the window or asks first, then emits
 * its own signal, which attach leads to a CrashRecovery slot. Steps that belong to other parts of
 * the program go through the callbacks in m_actions. The tip and result windows are made once,
 * hidden and used again, while the progress window is given up at the end of each join.
 */
#include "shell/recovery/crash_recovery_windows.h"

#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include <journal/xlog.h>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/plain_text.h"
#include "shell/widgets/window_end.h"

namespace {

const char* const kWindowsTag = "CrashRecoveryWindows";

// The size goes through the font and only the colour through the style sheet. Wrapping is on for
// long texts and paths; a label that must stay on one line turns it off again.
NCLabel* recoveryLabel(QWidget* parent, const char* name, int pixelSize, const QString& color) {
    auto* label = new NCLabel(parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color:%1;").arg(color));
    label->setWordWrap(true);
    return label;
}

// Only the height is fixed; 96 is a minimum width, so a longer translated text can widen the
// button.
NCButton* recoveryButton(QWidget* parent, const char* name, const QString& text, bool main) {
    auto* button = new NCButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    if (main)
        button->setConfirmStyle();
    else
        button->setCancelStyle();
    button->setFixedHeight(32);
    button->setMinimumWidth(96);
    return button;
}

void prepareWindow(NCWidget* window, const char* name, const QString& title, QSize size) {
    window->setBackgroundStyle(QLatin1String(name), QStringLiteral("#FFFFFF"));
    window->setWindowTitle(title);
    window->setFixedSize(size);
}

// The stretch pushes the buttons to the right. Each is followed by 12 pixels, the last one too,
// which is why the window layouts have a right margin of 12 against 24 on the left: 12 + 12 lines
// the row up with the left margin.
QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QWidget* button : buttons) {
        row->addWidget(button);
        row->addSpacing(12);
    }
    return row;
}

// fromLocalFile takes the string as a plain path, so a '#' in a folder name stays part of the name
// and does not start a URL fragment.
void openFolderOnDesktop(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

bool askStopModal(QWidget* parent) {
    NCMessageBox* box = NCMessageBox::createMessageBox(
        parent, CrashRecoveryWindows::tr("Stop joining the recording?"), CrashRecoveryWindows::tr("msg_sure"),
        CrashRecoveryWindows::tr("msg_cancel"), CrashRecoveryWindows::tr("recording file merge title"));
    box->setObjectName(QStringLiteral("RecoveryStopBox"));
    // The box goes with its window when that is freed under the question.
    const QPointer<NCMessageBox> guard(box);
    // exec runs its own event loop, so other events, the end of the join among them, are handled
    // while the question is open. Any result but Rejected counts as yes.
    const bool stop = box->exec() != QDialog::Rejected;
    if (guard)
        guard->deleteLater();
    return stop;
}

} // namespace

// Neither click hides the window here; that is left to showRecoveryTip, which connects both
// signals.
RecoveryTipWindow::RecoveryTipWindow(QWidget* parent) : NCWidget(parent) {
    prepareWindow(this, "RecoveryTipWindow", tr("recording file merge title"), QSize(420, 170));
    NCLabel* text = recoveryLabel(this, "recoveryTipText", 14, QStringLiteral("#333333"));
    text->setText(tr("The last meeting ended unexpectedly while it was being recorded. Return to the meeting to "
                     "go on recording, or join what was recorded into a video now."));
    m_return = recoveryButton(this, "recoveryReturnButton", tr("Return to the meeting"), true);
    m_merge = recoveryButton(this, "recoveryMergeButton", tr("Join the recording"), false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 12, 20);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addLayout(buttonRow({m_merge, m_return}));
    connect(m_return, &NCButton::clicked, this, &RecoveryTipWindow::returnClicked);
    connect(m_merge, &NCButton::clicked, this, &RecoveryTipWindow::mergeClicked);
}

RecoveryProgressWindow::RecoveryProgressWindow(QWidget* parent) : NCWidget(parent) {
    prepareWindow(this, "RecoveryProgressWindow", tr("recording file merge title"), QSize(450, 174));
    NCLabel* title = recoveryLabel(this, "recoveryProgressTitle", 14, QStringLiteral("#333333"));
    title->setText(tr("merging file"));
    m_folder = recoveryLabel(this, "recoveryFolderLabel", 12, QStringLiteral("#333333"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("recoveryProgressBar"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    // The bar's own text is off because the label beside it shows the percentage.
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(10);
    // A radius of 5 is half the fixed height of 10, which gives the bar round ends.
    m_bar->setStyleSheet(QStringLiteral("QProgressBar{background:#FFD6D6D6; border-radius:5px} "
                                        "QProgressBar::chunk{background:#FF118BFB;border-radius:5px}"));
    m_percent = recoveryLabel(this, "recoveryPercentLabel", 12, QStringLiteral("#333333"));
    m_percent->setWordWrap(false);
    m_percent->setText(QStringLiteral("0%"));
    m_stop = recoveryButton(this, "recoveryStopButton", tr("Stop"), false);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(m_bar, 1);
    barRow->addSpacing(8);
    barRow->addWidget(m_percent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 12, 16);
    layout->addWidget(title);
    layout->addWidget(m_folder);
    layout->addLayout(barRow);
    layout->addStretch(1);
    layout->addLayout(buttonRow({m_stop}));
    connect(m_stop, &NCButton::clicked, this, &RecoveryProgressWindow::stopClicked);
}

// The label shows the platform's separators, the tooltip the path as it was given: on Windows
// C:/rec/a reads C:\rec\a in the label.
void RecoveryProgressWindow::setFolder(const QString& folder) {
    m_folder->setText(QDir::toNativeSeparators(folder));
    m_folder->setToolTip(folder);
}

void RecoveryProgressWindow::setPercent(int percent) {
    // Values outside the range are clamped, so 130 shows as 100% and -5 as 0%; the bar and the
    // label both take the clamped value.
    m_value = qBound(0, percent, 100);
    m_bar->setValue(m_value);
    m_percent->setText(QStringLiteral("%1%").arg(m_value));
}

// One window serves success and failure. It starts with the buttons for both, so setResult or
// setFailure has to run before it is shown to pick the ones that fit.
RecoveryResultWindow::RecoveryResultWindow(QWidget* parent) : NCWidget(parent) {
    prepareWindow(this, "RecoveryResultWindow", tr("recording file merge title"), QSize(420, 170));
    m_text = recoveryLabel(this, "recoveryResultText", 14, QStringLiteral("#333333"));
    m_path = recoveryLabel(this, "recoveryPathLabel", 12, QStringLiteral("#666666"));
    m_open = recoveryButton(this, "recoveryOpenFolderButton", tr("Open the folder"), true);
    m_retry = recoveryButton(this, "recoveryRetryButton", tr("Try again"), true);
    m_close = recoveryButton(this, "recoveryCloseButton", tr("Close"), false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 12, 20);
    layout->addWidget(m_text);
    layout->addWidget(m_path);
    layout->addStretch(1);
    layout->addLayout(buttonRow({m_close, m_retry, m_open}));
    connect(m_open, &NCButton::clicked, this, &RecoveryResultWindow::openFolderClicked);
    connect(m_retry, &NCButton::clicked, this, &RecoveryResultWindow::retryClicked);
    // Closing only hides the window; it stays ready for the next outcome.
    connect(m_close, &NCButton::clicked, this, &QWidget::hide);
}

// Success shows the video's path and the open button, failure only the plain text and the retry
// button. Each part is set on every call, so nothing remains from an earlier outcome.
void RecoveryResultWindow::setResult(const QString& mp4Path, bool ok) {
    m_ok = ok;
    m_text->setText(ok ? tr("The recording was joined into a video.") : tr("The recording could not be joined."));
    m_path->setText(ok ? QDir::toNativeSeparators(mp4Path) : QString());
    m_path->setVisible(ok);
    m_open->setVisible(ok);
    m_retry->setVisible(!ok);
}

// Replaces the plain failure with the reason and names the recording's folder, as there is no
// video to point to. The general Failed reason keeps the same sentence that setResult uses.
void RecoveryResultWindow::setFailure(const QString& folder, RecoveryMerger::JoinFailure why) {
    m_ok = false;
    m_text->setText(why == RecoveryMerger::JoinFailure::Failed ? tr("The recording could not be joined.")
                                                               : RecoveryMerger::failureText(why));
    m_path->setText(tr("record folder line").arg(kelo::plaintext::isolated(QDir::toNativeSeparators(folder))));
    m_path->setVisible(true);
    m_open->setVisible(false);
    m_retry->setVisible(RecoveryMerger::canRetry(why));
}

// These two actions are called without a test, so they need a default from the start; the others
// may stay empty.
CrashRecoveryWindows::CrashRecoveryWindows(QObject* parent) : QObject(parent) {
    m_actions.openFolder = openFolderOnDesktop;
    m_actions.askStopMerge = askStopModal;
}

// The windows are made without a parent, so no widget frees them and it has to happen here.
// Deleting a null pointer does nothing, which covers windows that were not made.
CrashRecoveryWindows::~CrashRecoveryWindows() {
    delete m_tip.data();
    delete m_progress.data();
    delete m_result.data();
}

// Replaces the whole set, not single entries: a callback left empty here is lost even if it was
// set before, except the two that fall back to their defaults.
void CrashRecoveryWindows::setActions(Actions actions) {
    if (!actions.openFolder)
        actions.openFolder = openFolderOnDesktop;
    if (!actions.askStopMerge)
        actions.askStopMerge = askStopModal;
    m_actions = std::move(actions);
}

// Call it once for a given recovery; a second call would connect the signals again and deliver
// each answer twice.
void CrashRecoveryWindows::attach(CrashRecovery* recovery) {
    connect(this, &CrashRecoveryWindows::returnChosen, recovery, &CrashRecovery::returnChosen);
    connect(this, &CrashRecoveryWindows::returnDeclined, recovery, &CrashRecovery::returnDeclined);
    connect(this, &CrashRecoveryWindows::retryRequested, recovery, &CrashRecovery::retryMerge);
    connect(this, &CrashRecoveryWindows::stopRequested, recovery, &CrashRecovery::stopMerge);
}

void CrashRecoveryWindows::showRecoveryTip() {
    // A callback replaces the tip window altogether. The answer then has to reach the recovery by
    // the callback's own way, since the signals below are emitted from m_tip's clicks.
    if (m_actions.showRecoveryTip) {
        m_actions.showRecoveryTip();
        return;
    }
    if (m_tip == nullptr) {
        m_tip = new RecoveryTipWindow;
        // One answer per tip: the window goes before the answer leaves.
        connect(m_tip, &RecoveryTipWindow::returnClicked, this, [this] {
            m_tip->hide();
            emit returnChosen();
        });
        // Choosing to join the recording means declining the return to the meeting, so it leaves
        // as returnDeclined.
        connect(m_tip, &RecoveryTipWindow::mergeClicked, this, [this] {
            m_tip->hide();
            emit returnDeclined();
        });
    }
    m_tip->showInCenter();
    m_tip->raise();
}

// Without a callback the request is logged and dropped; there is no window here to stand in for
// the panel.
void CrashRecoveryWindows::showJoinWidget(const QString& code) {
    if (m_actions.showJoinWidget)
        m_actions.showJoinWidget(code);
    else
        xlog::logw("PC_APP:%d:[%s]: no join panel to show", __LINE__, kWindowsTag);
}

// The code and the password are only passed on; the log line leaves both out.
void CrashRecoveryWindows::rejoinMeeting(const QString& code, const QString& password) {
    if (m_actions.rejoinMeeting)
        m_actions.rejoinMeeting(code, password);
    else
        xlog::logw("PC_APP:%d:[%s]: no way to rejoin", __LINE__, kWindowsTag);
}

void CrashRecoveryWindows::resumeRecording() {
    if (m_actions.resumeRecording)
        m_actions.resumeRecording();
    else
        xlog::logw("PC_APP:%d:[%s]: no recording to resume", __LINE__, kWindowsTag);
}

void CrashRecoveryWindows::showMergeProgress(const QString& folder) {
    // The outcome of an earlier join must not stay on screen while a retry or the next queued join
    // runs.
    if (m_result != nullptr)
        m_result->hide();
    if (m_progress == nullptr) {
        m_progress = new RecoveryProgressWindow;
        connect(m_progress, &RecoveryProgressWindow::stopClicked, this, [this] {
            // Nothing is stopped by the click itself; the signal leaves only after a yes. The
            // progress window is the parent of the question.
            if (m_actions.askStopMerge(m_progress))
                emit stopRequested();
        });
    }
    m_progress->setFolder(folder);
    // Starts from 0 again, as the window may still be open with an earlier percentage.
    m_progress->setPercent(0);
    m_progress->showInCenter();
    m_progress->raise();
}

void CrashRecoveryWindows::setMergeProgress(int percent) {
    // CrashRecovery passes progress on through a queued connection, so a percentage can arrive
    // when no window is open; it is dropped.
    if (m_progress != nullptr)
        m_progress->setPercent(percent);
}

void CrashRecoveryWindows::closeProgress() {
    if (m_progress != nullptr) {
        m_progress->hide();
        // The join may end under the window's "stop joining?" question.
        kelo::widgets::endWindowLater(m_progress);
        // Forgotten at once, so the next join makes a new window and does not take up the one that
        // is about to end.
        m_progress = nullptr;
    }
}

// A failure that can be retried uses the result window with its retry button; one that cannot is
// told in a message box.
void CrashRecoveryWindows::showMergeFailure(const QString& folder, const QString& mp4Path,
                                            RecoveryMerger::JoinFailure why) {
    if (RecoveryMerger::canRetry(why)) {
        showMergeResult(folder, mp4Path, false);
        // Must follow showMergeResult, which creates m_result if needed and fills in the plain
        // failure that this call overwrites.
        m_result->setFailure(folder, why);
        return;
    }
    closeProgress();
    xlog::logi("PC_APP:%d:[%s]: join of %s told as %d", __LINE__, kWindowsTag, folder.toUtf8().constData(),
               static_cast<int>(why));
    NCMessageBox* box = NCMessageBox::createMessageBox(
        nullptr,
        RecoveryMerger::failureText(why) + QLatin1Char('\n') +
            tr("record folder line").arg(kelo::plaintext::isolated(QDir::toNativeSeparators(folder))),
        tr("msg_sure"), QString(), tr("recording file merge title"));
    box->setObjectName(QStringLiteral("RecoveryFailureBox"));
    // Nobody keeps a pointer to the box, so it frees itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Lets the user select the folder's path with the mouse and copy it.
    box->contentLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Shown without exec, so the caller goes on at once and does not wait for the user.
    box->show();
    box->activateWindow();
}

void CrashRecoveryWindows::showMergeResult(const QString& folder, const QString& mp4Path, bool ok) {
    closeProgress();
    // Kept in a member because the click handler is connected only once: a folder captured there
    // would remain that of the first join.
    m_resultFolder = folder;
    if (m_result == nullptr) {
        m_result = new RecoveryResultWindow;
        connect(m_result, &RecoveryResultWindow::openFolderClicked, this, [this] {
            m_result->hide();
            // With no folder known the click just hides the window.
            if (!m_resultFolder.isEmpty())
                m_actions.openFolder(m_resultFolder);
        });
        connect(m_result, &RecoveryResultWindow::retryClicked, this, [this] {
            // Hidden before the signal leaves, so one outcome gives one retry.
            m_result->hide();
            emit retryRequested();
        });
    }
    // Runs for a reused window too and undoes the texts and buttons that an earlier setFailure
    // left.
    m_result->setResult(mp4Path, ok);
    m_result->showInCenter();
    m_result->raise();
}
