/*
 * Turns a few stored values into one style sheet for the button. Each setter writes its fields and
 * calls updateStyle, which fills the template's numbers and colour first and its name and picture
 * markers second. The object name is read at that moment, so after a later setObjectName
 * updateStyle must run again or the selectors no longer match. The constructor does not build the
 * sheet; the first setter or a direct call does.
 */
#include "shell/widgets/nc_radio_button.h"

#include <QRegularExpression>

namespace {

// Places %1 to %4 take spacing, text colour, indicator width and indicator height, in the order
// updateStyle passes them.
const char kTemplate[] =
    "#DEFAULTOBJECTNAME{spacing: %1px;margin:0px 0px 0px 0px;color:%2; padding:0px 0px 0px 0px;outline: 0px;"
    "border: 0px solid red;}"
    "#DEFAULTOBJECTNAME::hover {background-color: rgba(255,255,255,1);}"
    "#DEFAULTOBJECTNAME::indicator {width: %3px;height:%4px;}"
    "#DEFAULTOBJECTNAME::indicator:checked {image: SELECT_ICON;}"
    "#DEFAULTOBJECTNAME::indicator:unchecked:hover {image: UNSELECT;}"
    "#DEFAULTOBJECTNAME::indicator:checked:hover {image: SELECT_ICON;}"
    "#DEFAULTOBJECTNAME::indicator:unchecked {image: UNSELECT;}";

} // namespace

NCRadioButton::NCRadioButton(QWidget* parent) : QRadioButton(parent) {
    setAutoFillBackground(true);
    setObjectName(QStringLiteral("NCRadioButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

NCRadioButton::~NCRadioButton() = default;

void NCRadioButton::setIcon(const QString& selectedImage, const QString& unselectedImage) {
    m_selectedImage = selectedImage;
    m_unselectedImage = unselectedImage;
    updateStyle();
}

void NCRadioButton::setIndicatorSize(int width, int height) {
    m_indicatorWidth = width;
    m_indicatorHeight = height;
    updateStyle();
}

void NCRadioButton::setSpacing(int pixels) {
    m_spacing = pixels;
    updateStyle();
}

void NCRadioButton::setTextColor(const QString& color) {
    m_textColor = color;
    updateStyle();
}

void NCRadioButton::updateStyle() {
    // The arg overload with several strings replaces all places at once, so a percent sign and
    // digit inside the colour are not filled in again.
    const QString filled = QString::fromLatin1(kTemplate).arg(QString::number(m_spacing), m_textColor,
                                                              QString::number(m_indicatorWidth),
                                                              QString::number(m_indicatorHeight));
    // The three markers in one pass: a name or path that happens to hold a marker stays as it is.
    static const QRegularExpression markers(QStringLiteral("DEFAULTOBJECTNAME|SELECT_ICON|UNSELECT"));
    QString sheet;
    sheet.reserve(filled.size() + 256);
    // End of the part already copied. The first marker starts at 1, so "#" is copied, the object
    // name follows, and from moves to 18, just behind the 17-letter marker.
    int from = 0;
    auto match = markers.globalMatch(filled);
    while (match.hasNext()) {
        const QRegularExpressionMatch m = match.next();
        sheet += filled.midRef(from, m.capturedStart() - from);
        const QStringRef marker = m.capturedRef();
        if (marker == QLatin1String("DEFAULTOBJECTNAME")) {
            sheet += objectName();
        } else {
            // A state without a picture shows none: an empty url() would make Qt try to open a
            // file without a name at every polish, and warn each time.
            const QString& image = marker == QLatin1String("SELECT_ICON") ? m_selectedImage : m_unselectedImage;
            sheet += image.isEmpty() ? QStringLiteral("none") : QLatin1String("url(") + image + QLatin1Char(')');
        }
        from = m.capturedEnd();
    }
    // The text behind the last marker, which closes the last rule.
    sheet += filled.midRef(from);
    setStyleSheet(sheet);
}
