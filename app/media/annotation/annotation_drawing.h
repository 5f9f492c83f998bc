// AnnotationDrawing: the shapes drawn over a shared screen, in drawing order, and the one text
// that the text box is writing. No widgets: the layer feeds it points and paints it.
//
// Shapes are kept as parallel lists (a kind and a style per shape; the points of each pen
// stroke, each rectangle, each text and its anchor in lists of their own), so that the k-th
// shape of a kind is the k-th entry of that kind's list.
//
// The text box writes into the text it was opened for. When undo or clear has removed that text
// while the box is still open, the next change of the box starts a new text at the same anchor
// (with the colour and size current then); nothing is ever written into a removed entry.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>

class QFont;
class QPainter;

class AnnotationDrawing {
public:
    enum Kind { kPen = 1, kRectangle = 2, kText = 5 };
    struct Style {
        QString color;
        int size = 0;  // pen width of strokes and rectangles, pixel size of a text's font
    };
    static constexpr int kLineWidth = 5;

    // Shapes.
    void beginStroke(const QPoint& point, const QString& color);
    // Adds a point to the last stroke; false when there is none.
    bool addStrokePoint(const QPoint& point);
    void beginRectangle(const QPoint& topLeft, const QString& color);
    // Moves the last rectangle's bottom-right corner; false when there is none.
    bool setRectangleCorner(const QPoint& point);
    // Moves the last rectangle by offset; false when there is none.
    bool moveRectangle(const QPoint& offset);
    bool hasRectangle() const { return !m_rectangles.isEmpty(); }
    QRect lastRectangle() const { return m_rectangles.isEmpty() ? QRect() : m_rectangles.last(); }

    // Opens a text at anchor (its baseline's start) for the text box; the text is empty.
    void beginText(const QPoint& anchor, const QString& color, int size);
    // The box's text changed: written into its own text, or into a new one when that one was
    // removed. False when no text was opened.
    bool setOpenText(const QString& text, const QString& color, int size);
    // A colour or size chosen while the box is open restyles its text, when it still exists.
    bool restyleOpenText(const QString& color, int size);
    // Puts the open text's baseline start where the box showed its first line, when the text
    // still exists.
    bool placeOpenText(const QPoint& anchor);
    // The box closed: later changes no longer reach the drawing.
    void closeText() { m_openTextSerial = 0; }
    bool openTextExists() const { return indexOfOpenText() >= 0; }

    // Removes the last shape; false when there is none.
    bool undo();
    void clear();

    int shapeCount() const { return m_kinds.size(); }
    const QVector<int>& kinds() const { return m_kinds; }
    const QVector<Style>& styles() const { return m_styles; }
    const QVector<QVector<QPoint>>& strokes() const { return m_strokes; }
    const QVector<QRect>& rectangles() const { return m_rectangles; }
    const QVector<QString>& texts() const { return m_texts; }
    const QVector<QPoint>& anchors() const { return m_anchors; }

    // Draws every shape in order with antialiasing: strokes as lines between their points,
    // rectangles as outlines, texts on one line from their anchor in fontOf(size). Without
    // withOpenText the text the box is writing is left out (the box shows it).
    void paint(QPainter& painter, const std::function<QFont(int)>& fontOf, bool withOpenText = true) const;

private:
    int indexOfOpenText() const;
    void appendText(const QPoint& anchor, const QString& text, const QString& color, int size);

    QVector<int> m_kinds;
    QVector<Style> m_styles;
    QVector<QVector<QPoint>> m_strokes;
    QVector<QRect> m_rectangles;
    QVector<QString> m_texts;
    QVector<QPoint> m_anchors;
    QVector<uint64_t> m_textSerials;  // beside m_texts: which opening made each text
    uint64_t m_nextSerial = 0;
    uint64_t m_openTextSerial = 0;    // 0: no text box open
    QPoint m_openAnchor;
};
