/*
 * Builds a frameless dialog of fixed size, paints its panel and shadow itself, and turns progress
 * numbers into the bar, the percent text and finally its own closing. The shared value is
 * m_progress: setProgressValue stores it, and closeEvent reads it to tell a finished merge from
 * one the user wants to break off. The dialog stops no merge itself; it emits sigCancel once the
 * user has agreed.
 */
#include "media/recording/progress_dialog.h"

#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_title_bar.h"
#include "shell/widgets/translucent_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <journal/xlog.h>

namespace {

// The parent owns the label. The font is set in pixels, not points, so that the text keeps its
// size within the fixed pixel layout.
QLabel* makeLabel(QWidget* parent, const QString& name, int pixelSize, const QString& style) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setStyleSheet(style);
    return label;
}

// Blocks until the user answers; any result other than Rejected counts as a yes.
bool askStopModal(QWidget* parent) {
    NCMessageBox* box = NCMessageBox::createMessageBox(
        parent, ProgressDialog::tr("Convert Stop?"), ProgressDialog::tr("msg_sure"),
        ProgressDialog::tr("msg_cancel"), ProgressDialog::tr("recording file merge title"));
    box->setObjectName(QStringLiteral("ConvertStopBox"));
    return box->exec() != QDialog::Rejected;
}

} // namespace

ProgressDialog::ProgressDialog(const QString& folder, QWidget* parent) : QDialog(parent), m_askStop(askStopModal) {
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // The body is inset by 5 on each side: 450 - 2 * 5 = 440 and 174 - 2 * 5 = 164. The same
    // numbers recur in the panel shape below, the title bar and paintEvent, so they have to change
    // together.
    setFixedSize(450, 174);
    // Without a compositor the dialog is cut to its body.
    m_translucency = new TranslucentWindow(
        this, [](const QSize&) { return TranslucentWindow::roundedPanel(QRect(5, 5, 440, 164), 6); });
    setWindowTitle(tr("recording file merge title"));

    const QString plain = QStringLiteral("color:#666666;");
    m_title = makeLabel(this, QStringLiteral("mergeTitleLabel"), 14, QStringLiteral("color:#FF333333;"));
    m_title->setText(tr("recording file merge title"));
    m_fileName = makeLabel(this, QStringLiteral("fileNameLabel"), 14, plain);
    m_fileName->setText(tr("file name"));
    m_folderName = makeLabel(this, QStringLiteral("folderNameLabel"), 12,
                             QStringLiteral("QLabel{color:#FF333333;font-weight:bold; border: 0px solid red;} "
                                            "QToolTip{ background-color: rgba(248, 248, 248);}"));
    m_merging = makeLabel(this, QStringLiteral("mergingFileLabel"), 14, plain);
    m_merging->setText(tr("merging file"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("mergeProgressBar"));
    m_bar->setFixedSize(212, 10);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar{color: transparent; background:#FFD6D6D6; border-radius:5px} "
                                        "QProgressBar::chunk{background:#FF118BFB;border-radius:5px}"));
    m_percent = makeLabel(this, QStringLiteral("percentLabel"), 10, QStringLiteral("color:#FF333333;"));
    m_percent->setText(QStringLiteral("0%"));
    m_save = makeLabel(this, QStringLiteral("recordingFileSaveLabel"), 14, plain);
    m_save->setText(tr("recording file save"));
    m_path = makeLabel(this, QStringLiteral("pathLabel"), 12,
                       QStringLiteral("QLabel{color:#FF333333;font-weight:bold; border: 0px solid green;} "
                                      "QToolTip{background-color:rgba(248, 248, 248); }"));

    // Placed by hand instead of by the layout, and transparent so that m_title beneath it shows
    // through.
    m_titleBar = new NCTitleBar(this, NCTitleBar::CloseButton);
    m_titleBar->setObjectName(QStringLiteral("mergeTitleBar"));
    m_titleBar->setStyleSheet(QStringLiteral("background-color: transparent; border:0px solid red;"));
    m_titleBar->setFixedWidth(440);
    m_titleBar->move(5, 5);

    auto* row1 = new QHBoxLayout;
    row1->addSpacing(42);
    row1->addWidget(m_fileName);
    row1->addSpacing(52);
    row1->addWidget(m_folderName);
    row1->addStretch();
    auto* row2 = new QHBoxLayout;
    row2->addSpacing(42);
    row2->addWidget(m_merging);
    row2->addSpacing(10);
    row2->addWidget(m_bar);
    row2->addSpacing(8);
    row2->addWidget(m_percent);
    row2->addStretch();
    auto* row3 = new QHBoxLayout;
    row3->addSpacing(42);
    row3->addWidget(m_save);
    row3->addSpacing(24);
    row3->addWidget(m_path);
    row3->addStretch();
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addSpacing(11);
    box->addWidget(m_title, 0, Qt::AlignHCenter);
    box->addSpacing(21);
    box->addLayout(row1);
    box->addSpacing(16);
    box->addLayout(row2);
    box->addSpacing(16);
    box->addLayout(row3);
    box->addStretch();
    setStyleSheet(QStringLiteral("border-radius:6px; background-color:transparent;"));
    // The bar overlaps the row of m_title, so it is kept on top to receive the mouse there.
    m_titleBar->raise();

    // Comes last because it writes to m_path and m_folderName, which must exist by then.
    setFolderPath(folder);
}

ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::setFolderPath(const QString& folder) {
    m_path->setToolTip(folder);
    // "D:/Rec/Weekly" gives "Weekly". Without a slash lastIndexOf returns -1 and the whole text is
    // the name; a trailing slash gives an empty name.
    const QString name = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
    m_folderName->setToolTip(name);
    // One set of metrics serves both labels, as both are made with 12 pixel text. A text 250 or
    // more wide is shortened with an ellipsis, and the tooltips keep the full text.
    const QFontMetrics metrics(m_path->font());
    auto fit = [&](const QString& text) {
        return metrics.horizontalAdvance(text) >= 250 ? metrics.elidedText(text, Qt::ElideRight, 250) : text;
    };
    m_path->setText(fit(folder));
    m_folderName->setText(fit(name));
}

void ProgressDialog::setProgressValue(int value) {
    xlog::logi("PC_APP:%d:[%s]: Progress=%d", __LINE__, "ProgressDialog::setProgressValue", value);
    // Stored before close() runs below, since closeEvent decides by this value; with an older one,
    // a finished merge would bring up the stop question.
    m_progress = value;
    // Bounded because QProgressBar ignores values outside its range: a jump from 98 to 104 would
    // otherwise leave the bar at 98.
    m_bar->setValue(qBound(0, value, 100));
    m_percent->setText(QString::number(value) + QLatin1Char('%'));
    if (value >= 100)
        close();
}

void ProgressDialog::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QPainterPath body;
    body.addRoundedRect(QRectF(5, 5, 440, 164), 6, 6);
    m_translucency->fillPanel(painter, body, QColor(248, 248, 248));
    painter.setRenderHint(QPainter::Antialiasing);
    const int alphas[] = {20, 6, 5, 5, 4};
    // Each ring grows by one pixel on every side, from 440x164 at (5, 5) with alpha 20 to 448x172
    // at (1, 1) with alpha 4, which makes a shadow fading outwards within the 5 pixel margin.
    for (int ring = 0; ring < 5; ++ring) {
        QColor color(50, 50, 50, alphas[ring]);
        painter.setPen(color);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(5 - ring, 5 - ring, 440 + 2 * ring, 164 + 2 * ring), 6, 6);
    }
    QDialog::paintEvent(event);
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    xlog::logi("PC_APP:%d:[%s]: m_progress=%d", __LINE__, "ProgressDialog::closeEvent", m_progress);
    if (m_progress < 100) {
        // With no question set, the answer counts as no: the dialog stays open and sigCancel is
        // not sent.
        if (!m_askStop || !m_askStop(this)) {
            event->ignore();
            return;
        }
        // Sent before the event is accepted, so directly connected slots run while the dialog is
        // still open.
        emit sigCancel();
    }
    event->accept();
}
