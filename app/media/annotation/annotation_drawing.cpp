/*
 * Appends, edits and repaints the shapes of an annotation. The adding methods push one entry to
 * the geometry lists, to m_kinds and to m_styles together; undo pops the same lists from the end,
 * which fits because the last shape is also the last of its kind. Painting walks m_kinds with a
 * running index per kind to find the geometry again. The open text is found by serial number, not
 * by position, so shapes may come and go around it.
 */
#include "media/annotation/annotation_drawing.h"

#include <QFont>
#include <QPainter>
#include <QPen>

void AnnotationDrawing::beginStroke(const QPoint& point, const QString& color) {
    m_strokes.append(QVector<QPoint>{point});
    m_kinds.append(kPen);
    m_styles.append(Style{color, kLineWidth});
}

bool AnnotationDrawing::addStrokePoint(const QPoint& point) {
    if (m_strokes.isEmpty())
        return false;
    m_strokes.last().append(point);
    return true;
}

void AnnotationDrawing::beginRectangle(const QPoint& topLeft, const QString& color) {
    // An empty QRect ends one pixel before it starts: from (10, 10) its bottom-right is (9, 9).
    // Moving that corner to (30, 20) gives 21 by 11.
    m_rectangles.append(QRect(topLeft, QSize(0, 0)));
    m_kinds.append(kRectangle);
    m_styles.append(Style{color, kLineWidth});
}

bool AnnotationDrawing::setRectangleCorner(const QPoint& point) {
    if (m_rectangles.isEmpty())
        return false;
    m_rectangles.last().setBottomRight(point);
    return true;
}

bool AnnotationDrawing::moveRectangle(const QPoint& offset) {
    if (m_rectangles.isEmpty())
        return false;
    m_rectangles.last().translate(offset);
    return true;
}

void AnnotationDrawing::appendText(const QPoint& anchor, const QString& text, const QString& color, int size) {
    m_anchors.append(anchor);
    m_texts.append(text);
    // Counted up before use, so the first serial is 1 and 0 stays free for "no text open".
    m_openTextSerial = ++m_nextSerial;
    m_textSerials.append(m_openTextSerial);
    m_kinds.append(kText);
    m_styles.append(Style{color, size});
}

void AnnotationDrawing::beginText(const QPoint& anchor, const QString& color, int size) {
    m_openAnchor = anchor;
    appendText(anchor, QString(), color, size);
}

int AnnotationDrawing::indexOfOpenText() const {
    if (m_openTextSerial == 0)
        return -1;
    for (int i = m_textSerials.size() - 1; i >= 0; --i)
        if (m_textSerials[i] == m_openTextSerial)
            return i;
    return -1;
}

bool AnnotationDrawing::setOpenText(const QString& text, const QString& color, int size) {
    if (m_openTextSerial == 0)
        return false;
    const int index = indexOfOpenText();
    // An existing text keeps its style; colour and size go into a new entry, whose fresh serial
    // makes later changes land there.
    if (index >= 0)
        m_texts[index] = text;
    else
        appendText(m_openAnchor, text, color, size);
    return true;
}

bool AnnotationDrawing::restyleOpenText(const QString& color, int size) {
    const int index = indexOfOpenText();
    if (index < 0)
        return false;
    // The k-th text is the k-th shape of kind text.
    int seen = -1;
    // With pen, text, rectangle, text and index 1, seen is 0 at shape 1 and 1 at shape 3, so
    // m_styles[3] changes.
    for (int shape = 0; shape < m_kinds.size(); ++shape) {
        if (m_kinds[shape] == kText && ++seen == index) {
            m_styles[shape] = Style{color, size};
            return true;
        }
    }
    return false;
}

bool AnnotationDrawing::placeOpenText(const QPoint& anchor) {
    const int index = indexOfOpenText();
    if (index < 0)
        return false;
    m_anchors[index] = anchor;
    return true;
}

bool AnnotationDrawing::undo() {
    if (m_kinds.isEmpty())
        return false;
    switch (m_kinds.last()) {
    case kPen:
        m_strokes.removeLast();
        break;
    case kRectangle:
        m_rectangles.removeLast();
        break;
    case kText:
        m_texts.removeLast();
        m_anchors.removeLast();
        m_textSerials.removeLast();
        break;
    default:
        break;
    }
    m_kinds.removeLast();
    m_styles.removeLast();
    return true;
}

// The serials are not reset, here or in undo: a box still open finds its entry gone, and
// setOpenText starts a new one.
void AnnotationDrawing::clear() {
    m_kinds.clear();
    m_styles.clear();
    m_strokes.clear();
    m_rectangles.clear();
    m_texts.clear();
    m_anchors.clear();
    m_textSerials.clear();
}

void AnnotationDrawing::paint(QPainter& painter, const std::function<QFont(int)>& fontOf, bool withOpenText) const {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setBrush(Qt::NoBrush);
    QPen pen(QColor(QStringLiteral("#d81e06")), kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    int stroke = 0;
    int rectangle = 0;
    int text = 0;
    for (int shape = 0; shape < m_kinds.size(); ++shape) {
        pen.setColor(QColor(m_styles[shape].color));
        pen.setWidth(m_styles[shape].size);
        painter.setPen(pen);
        switch (m_kinds[shape]) {
        case kPen: {
            const QVector<QPoint>& points = m_strokes[stroke++];
            // Starts at the second point, so a stroke of one point draws nothing.
            for (int i = 1; i < points.size(); ++i)
                painter.drawLine(points[i - 1], points[i]);
            break;
        }
        case kRectangle:
            painter.drawRect(m_rectangles[rectangle++]);
            break;
        case kText: {
            if (!withOpenText && m_openTextSerial != 0 && m_textSerials[text] == m_openTextSerial) {
                // The skipped text still counts, or later texts would be drawn with the wrong
                // string and anchor.
                ++text;
                break;
            }
            painter.setFont(fontOf(m_styles[shape].size));
            QString line = m_texts[text];
            // One line: breaks are drawn as spaces.
            line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QChar(QChar::ParagraphSeparator), QLatin1Char(' '));
            painter.drawText(m_anchors[text], line);
            ++text;
            break;
        }
        default:
            break;
        }
    }
}
