/*
 * Builds Qt style-sheet strings and interface fonts, keeping no state between calls. Where a style
 * getter has numbered placeholders, such as a colour or a width, it fills them first and puts in
 * the object name last, so a %1 inside a name stays plain text. The vertical scroll bar getters
 * differ in the handle rule they hand to vertical(), and the border getters share borderRule().
 * The widget must carry the same object name, or the selectors match nothing.
 */
#include "shell/widgets/nc_theme.h"

const char* const NCTheme::kFallbackFamily = "WenQuanYi Micro Hei";

namespace {

// Pieces 1 and 3..6 of a vertical scroll bar template; the handle piece goes between them.
const char kVBarHead[] =
    "#OBJECTNAME::vertical{border:0px;background:transparent;width: 6px;margin: 0px 0 0px 0;border-radius:3px;}";
const char kVBarTail[] =
    "#OBJECTNAME::add-line:vertical {height:0px;subcontrol-position:bottom;}"
    "#OBJECTNAME::sub-line:vertical {height:0px;subcontrol-position:top;}"
    "#OBJECTNAME::add-page:vertical {background:transparent;}"
    "#OBJECTNAME::sub-page:vertical {background:transparent;}";

// The handle must have its own %1 filled already, because nothing after this point calls arg(). It
// may still hold OBJECTNAME, since the name goes in after the pieces are joined.
QString vertical(const QString& handle, const QString& objectName) {
    return NCTheme::fillObjectName(QLatin1String(kVBarHead) + handle + QLatin1String(kVBarTail), objectName);
}

// The order here is left, right, top, bottom, unlike the left, top, right, bottom of
// getBorderStyle. One arg() call substitutes all five values in a single pass, so a "%2" inside
// the colour would not be taken for the left width.
QString borderRule(const QString& color, int left, int right, int top, int bottom) {
    return QStringLiteral("#OBJECTNAME{background-color: %1;border-left: %2px solid rgba(0,0,0,21);"
                          "border-right: %3px solid rgba(0,0,0,21);border-top: %4px solid rgba(0,0,0,21);"
                          "border-bottom: %5px solid rgba(0,0,0,21);}")
        .arg(color, QString::number(left), QString::number(right), QString::number(top),
             QString::number(bottom));
}

} // namespace

QString NCTheme::fillObjectName(const QString& filledTemplate, const QString& objectName) {
    // QString::replace scans the original text once, so a name that itself contains
    // "OBJECTNAME" is never replaced again.
    QString out = filledTemplate;
    return out.replace(QStringLiteral("OBJECTNAME"), objectName);
}

QString NCTheme::fontFamily() {
    // tr() hands back its key when no installed translator knows it, so getting the key itself
    // means that no family was named. The lookup runs on each call, so a translator installed
    // later affects the next font.
    const QString family = QObject::tr("FONT_WINDOWS");
    if (family.isEmpty() || family == QLatin1String("FONT_WINDOWS")) {
        return QString::fromLatin1(kFallbackFamily);
    }
    return family;
}

QFont NCTheme::getFont(int pixelSize, int weight, bool italic) {
    QFont font(fontFamily());
    // Weight 0 is treated like -1 and leaves the default in place.
    if (weight > 0) {
        font.setWeight(weight);
    }
    font.setPixelSize(pixelSize);
    font.setStyle(italic ? QFont::StyleItalic : QFont::StyleNormal);
    return font;
}

QString NCTheme::getVScrollBarStyle(const QString& objectName) {
    return vertical(QStringLiteral("#OBJECTNAME::handle:vertical{background: rgba(0, 0, 0,0.24);min-height: 80px;"
                                   "margin: 0px 0px 0px 0px;border-radius: 3px;}"),
                    objectName);
}

QString NCTheme::getColorVScrollBarStyle(const QString& objectName, const QString& handleColor) {
    return vertical(QStringLiteral("#OBJECTNAME::handle:vertical{background: %1;min-height: 80px;"
                                   "margin: 0px 0px 0px 0px;border-radius: 4px;}")
                        .arg(handleColor),
                    objectName);
}

// The height is in pixels: 40 gives "min-height: 40px", where the other vertical getters fix 80px.
QString NCTheme::getVScrollBarStyleByHeight(const QString& objectName, int handleMinHeight) {
    return vertical(QStringLiteral("#OBJECTNAME::handle:vertical{background: rgba(0, 0, 0,25);min-height: %1px;"
                                   "margin: 0px 0px 0px 0px;border-radius: 3px;}")
                        .arg(handleMinHeight),
                    objectName);
}

QString NCTheme::getHScrollBarStyle(const QString& objectName) {
    // "width: 6px" in the horizontal piece is how the bar has always been styled.
    return fillObjectName(
        QStringLiteral(
            "#OBJECTNAME::horizontal{border:0px;background:transparent;width: 6px;margin: 0px 0 0px 0;border-radius:3px;}"
            "#OBJECTNAME::handle:horizontal{background: rgba(0, 0, 0,25);min-height: 80px;margin: 0px 0px 0px 0px;border-radius: 3px;}"
            "#OBJECTNAME::add-line:horizontal {height:0px;subcontrol-position:bottom;}"
            "#OBJECTNAME::sub-line:horizontal {height:0px;subcontrol-position:top;}"
            "#OBJECTNAME::add-page:horizontal {background:transparent;}"
            "#OBJECTNAME::sub-page:horizontal {background:transparent;}"),
        objectName);
}

QString NCTheme::getBorderStyle(const QString& objectName, const QString& backgroundColor, bool left, bool top,
                                bool right, bool bottom) {
    return fillObjectName(borderRule(backgroundColor, left ? 1 : 0, right ? 1 : 0, top ? 1 : 0, bottom ? 1 : 0),
                          objectName);
}

QString NCTheme::getTransparentBorderStyle(const QString& objectName) {
    return fillObjectName(borderRule(QStringLiteral("transparent"), 1, 1, 1, 1), objectName);
}

QString NCTheme::getNoBorderStyle(const QString& objectName) {
    return fillObjectName(borderRule(QStringLiteral("#00000000"), 0, 0, 0, 0), objectName);
}
