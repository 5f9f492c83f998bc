/*
 * Measures text with font metrics to size, elide or wrap a label, and reports left presses as
 * clicks. Measurements use the label's current font, so a different font has to be set before the
 * sizing calls. Wrapping and eliding also depend on the current width, which must be settled
 * first.
 */
#include "shell/widgets/nc_label.h"

#include <QApplication>
#include <QDebug>
#include <QMouseEvent>
#include <QPalette>

#include "shell/widgets/nc_theme.h"

NCLabel::NCLabel(QWidget* parent) : QLabel(parent) {
    setFont(NCTheme::getFont(12));
}

NCLabel::~NCLabel() = default;

void NCLabel::setTextFixedWidth(const QString& text, int margin) {
    setFixedWidth(fontMetrics().horizontalAdvance(text) + margin);
    setText(text);
}

void NCLabel::setFixedWidthByText(const QString& text, int margin) {
    // A text of 30 characters is measured by its first 23, a shorter one in full.
    setFixedWidth(fontMetrics().horizontalAdvance(text.left(23)) + margin);
}

void NCLabel::setTextColor(const QColor& color) {
    QPalette pal = QApplication::palette();
    pal.setBrush(QPalette::All, QPalette::WindowText, QBrush(color));
    setPalette(pal);
}

QString NCLabel::elideText(const QFont& font, const QString& text, int width, Qt::TextElideMode mode) {
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(text) >= width) {
        return metrics.elidedText(text, mode, width);
    }
    return text;
}

QString NCLabel::elidedText(const QString& text, Qt::TextElideMode mode) const {
    return elideText(font(), text, width(), mode);
}

QString NCLabel::splitText(const QString& text, int maximum, const QFontMetrics& metrics) {
    QString out;
    QString rest = text;
    // Iterative form of "first line, newline, split of the rest": a long text never deepens the
    // stack, and a cut that keeps nothing ends the split instead of repeating it forever.
    while (metrics.horizontalAdvance(rest) > maximum) {
        int sum = 0;
        int index = 0;
        for (int i = 0; i < rest.size();) {
            // A surrogate pair is one character: it is measured and kept whole.
            const int step = (rest.at(i).isHighSurrogate() && i + 1 < rest.size()) ? 2 : 1;
            // Single advances may add up to less than the advance of the whole text. If the sum
            // never reaches maximum, index stays 0 and the split ends below.
            sum += metrics.horizontalAdvance(rest.mid(i, step));
            if (sum >= maximum) {
                index = i;
                break;
            }
            i += step;
        }
        // Keep one character fewer than would fit.
        int cut = index - 1;
        if (cut > 0 && rest.at(cut).isLowSurrogate()) {
            --cut;
        }
        if (cut <= 0) {
            break;
        }
        out += rest.left(cut);
        out += QLatin1Char('\n');
        rest = rest.mid(cut);
    }
    return out + rest;
}

void NCLabel::setWrapText(const QString& text, const QString& before, const QString& after) {
    if (fontMetrics().horizontalAdvance(text) > width()) {
        QString split = splitText(text, width(), fontMetrics());
        // The replacement runs after the split, so it can also match the inserted newlines, and
        // its result is not measured again. A text that fits is shown without any replacement.
        if (!before.isEmpty() && !after.isEmpty()) {
            split.replace(before, after);
        }
        setText(split);
        return;
    }
    setText(text);
}

void NCLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        qDebug() << "button click";
        emit clicked();
    }
    QLabel::mousePressEvent(event);
}
