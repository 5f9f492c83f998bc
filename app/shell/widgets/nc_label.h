// NCLabel: a label in the theme font that reports left-button presses and fits, elides and wraps
// its text.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QLabel>

class NCLabel : public QLabel {
    Q_OBJECT
public:
    explicit NCLabel(QWidget* parent = nullptr);
    ~NCLabel() override;

    // Fixed width = the text's width in the label's font + margin (10 by default); shows the text.
    void setTextFixedWidth(const QString& text, int margin = 10);
    // Fixed width = the width of the text's first 23 characters + margin; does not show the text.
    void setFixedWidthByText(const QString& text, int margin);
    // A fresh application palette whose window text is the colour in every group.
    void setTextColor(const QColor& color);
    // The text elided with mode to the label's width when it is at least that wide.
    QString elidedText(const QString& text, Qt::TextElideMode mode = Qt::ElideRight) const;
    static QString elideText(const QFont& font, const QString& text, int width,
                             Qt::TextElideMode mode = Qt::ElideRight);
    // Shows the text split into lines at the label's width when it does not fit; then, when
    // both are non-empty, every "before" of the split text becomes "after".
    void setWrapText(const QString& text, const QString& before = QString(), const QString& after = QString());
    // Lines joined by "\n", each keeping one character fewer than would reach maximum. A line
    // that cannot be cut (the cut would keep nothing) ends the split with all the rest on it.
    static QString splitText(const QString& text, int maximum, const QFontMetrics& metrics);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
