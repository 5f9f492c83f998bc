/*
 * Turns a push button's look into style sheet text. There are three ways to do it: the colour,
 * radius and border setters store a value and rebuild the sheet in updateStyle, setIcons writes a
 * sheet of pictures, and the preset styles fill in fixed rule bodies. Each of them replaces the
 * button's whole sheet, so the last call decides the look and the ways do not add up. The rules
 * select the button by its object name at that moment, so the name must be set before styling.
 */
#include "shell/widgets/nc_button.h"

#include <QFontMetrics>

#include "shell/widgets/hidpi.h"

namespace {

// Templates for updateStyle. The numbered places take radius, border width, text colour and
// alignment; the words in capitals are replaced by name afterwards. Alignment appears in this rule
// alone and carries over to the other states, which do not override it.
const char kNormalRule[] = "#DEFAULTOBJECTNAME{border-radius:%1px;border: %2px solid NORMAL_BORDER_COLOR;color:%3;"
                           "text-align : %4;background-color: NOMALBG;}";
const char kHoverRule[] = "#DEFAULTOBJECTNAME::hover {border-radius:%1px;border: %2px solid HOVER_BORDER_COLOR;"
                          "background-color: HOVERBG;color:DEFAULTCOLOR;}";
const char kPressedRule[] = "#DEFAULTOBJECTNAME::pressed {border-radius:%1px;border: %2px solid PRESSED_BORDER_COLOR;"
                            "background-color: PRESSEDBG;color:DEFAULTCOLOR;}";
// The disabled state takes its text colour from DEFAULTCOLOR, as hover and pressed do, so
// setActiveTextColor colours disabled text too.
const char kDisabledRule[] = "#DEFAULTOBJECTNAME::disabled {border-radius:%1px;border: %2px solid DISABLE_BORDER_COLOR;"
                             "background-color: DISABLEBG;color:DEFAULTCOLOR;}";

// Rule bodies of the presets, per state: normal, hover, pressed, disabled.
const char kConfirmNormal[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB; background-color: #118BFB;color:#FFFFFF;";
const char kConfirmHover[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #40A2FB;color:#FFFFFF;";
const char kConfirmPressed[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #1083EE;color:#FFFFFF;";
// Colours with eight digits start with the alpha value: #7F118BFB is the normal fill at 127 of
// 255, about half opaque, and the text fades the same way.
const char kConfirmDisabled[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #7F118BFB;color:#7FFFFFFF;";

const char kCancelNormal[] = "border-radius:4px;border-style: solid;border-width: 1px;border-color: #DDDDDD;; background-color: #FFFFFF;color:#333333;";
const char kCancelHover[] = "border-radius:4px;border-style: solid;border-width: 1px;border-color: #118BFB;background-color: #FDFDFD;color:#118BFB;";

const char kSecondaryNormal[] = "border-radius:4px;border-style: solid;border-width: 1px;border-color: #118BFB; background-color: #00FFFFFF;color:#118BFB;";
// The fill takes on the border's blue, so the border can drop to width 0 without a visible change
// of outline.
const char kSecondaryHover[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #118BFB;color:#FFFFFF;";
const char kSecondaryPressed[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #1083EE;color:#FFFFFF;";
// A fill of #00FFFFFF has alpha 0, so whatever lies behind the button shows through; border and
// text are at about half strength.
const char kSecondaryDisabled[] = "border-radius:4px;border-style: solid;border-width: 1px;border-color: #7F118BFB;background-color: #00FFFFFF;color:#7F118BFB;";

const char kOrangeNormal[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB; background-color: #FF9801;color:#FFFFFF;";
const char kOrangeHover[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #FFAC33;color:#FFFFFF;";
const char kOrangePressed[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #F29000;color:#FFFFFF;";
const char kOrangeDisabled[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #7FFF9801;color:#7FFFFFFF;";

const char kRedNormal[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB; background-color: #FF5D4A;color:#FFFFFF;";
const char kRedHover[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #FF7D6E;color:#FFFFFF;";
// Pressing returns to the normal fill, so the change shows against the lighter hover colour.
const char kRedPressed[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #FF5D4A;color:#FFFFFF;";
const char kRedDisabled[] = "border-radius:4px;border-style: solid;border-width: 0px;border-color: #118BFB;background-color: #7FFF5D4A;color:#7FFFFFFF;";

const char kGreyNormal[] = "border-radius:4px;border-style: solid;border-width: 1px;border-color: #E5E5E5; background-color: #F8F8F8;color:#333333;";
const char kGreyHover[] = "border-radius:4px;border-style: solid;border-width: 1px;border-color: #E5E5E5;background-color: #F9F9F9;color:#333333;";
const char kGreyPressed[] = "border-radius:4px;border-style: solid;border-width: 1px;border-color: #E5E5E5;background-color: #EBEBEB;color:#333333;";
const char kGreyDisabled[] = "border-radius:4px;border-style: solid;border-width: 1px;border-color: #E5E5E5;background-color: #F8F8F8;color:#999999;";

const char kRoundOutlineNormal[] = "border-radius:16px;border-style: solid;border-width: 1px;border-color: rgba(0, 156, 255, 1); background-color: rgb(255, 255, 255); color:rgba(0, 156, 255, 1);";
// Pressing swaps the two colours: the outline's blue becomes the fill and the text turns white.
const char kRoundOutlinePressed[] = "border-radius:16px;border-style: solid;border-width: 1px;border-color: rgba(0, 156, 255, 1); background-color: rgba(0, 156, 255, 1); color:rgb(255, 255, 255);";
const char kRoundOutlineDisabled[] = "border-radius:16px;border-style: solid;border-width: 1px;border-color: rgba(0, 156, 255, 1); background-color:rgb(255, 255, 255); color:rgba(0, 156, 255, 1);";

const char kOutlineNormal[] = "border-radius:2px;border-style: solid;border-width: 1px;border-color: #118BFB; background-color: #FFFFFF; color:#118BFB;";
const char kOutlineDisabled[] = "border-radius:2px;border-style: solid;border-width: 1px;border-color: #E5E5E5; background-color: #FFFFFF; color:#CCCCCC;";

// One body for all four states, so the button gives no visible answer to hovering, pressing or
// being disabled.
const char kGreyOutline[] = "border-radius:2px;border-style: solid;border-width: 1px;border-color: #586071; background-color: transparent; color:#586071;";

const char kLinkNormal[] = "background-color: transparent; color:#009CFF;";
// Hovering adds a one-pixel frame that the normal and disabled bodies do not have.
const char kLinkHover[] = "border-radius:2px;border-style: solid;border-width: 1px;border-color: #009CFF; background-color: transparent; color:#009CFF;";
const char kLinkDisabled[] = "background-color: transparent; color:#69B7FF;";

} // namespace

// Starts fully transparent. The stored colours have no effect until the first setter calls
// updateStyle. Without a focus policy a click leaves the keyboard focus where it was, and Tab
// skips the button.
NCButton::NCButton(QWidget* parent) : QPushButton(parent) {
    setAutoFillBackground(true);
    setObjectName(QStringLiteral("NCButton"));
    // Written without a selector, this rule also reaches child widgets; the sheets set later name
    // the button and replace it.
    setStyleSheet(QStringLiteral("background-color:#00000000;"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

NCButton::~NCButton() = default;

// Applies to the normal state; hover, pressed and disabled take the colour of setActiveTextColor.
void NCButton::setTextColor(const QString& color) {
    m_textColor = color;
    updateStyle();
}

void NCButton::setActiveTextColor(const QString& color) {
    m_activeTextColor = color;
    updateStyle();
}

void NCButton::setTextAlign(int align) {
    // 1 centres and 0 aligns left; any other number, such as 2 or -1, aligns right.
    m_textAlign = align == 1 ? QStringLiteral("center") : align == 0 ? QStringLiteral("left") : QStringLiteral("right");
    updateStyle();
}

// The four colours are taken as given. Unlike setBorderColor, an empty one is not filled in from
// the normal colour.
void NCButton::setBackgroundColor(const QString& normal, const QString& hover, const QString& pressed,
                                  const QString& disabled) {
    m_normalColor = normal;
    m_hoverColor = hover;
    m_pressedColor = pressed;
    m_disabledColor = disabled;
    updateStyle();
}

void NCButton::setBorderColor(const QString& normal, const QString& hover, const QString& pressed,
                              const QString& disabled) {
    m_normalBorderColor = normal;
    // An empty hover colour makes the normal one serve all four states, and pressed and disabled
    // are then ignored even if given. With a hover colour the other two are used as passed, empty
    // or not.
    if (hover.isEmpty()) {
        m_hoverBorderColor = normal;
        m_pressedBorderColor = normal;
        m_disabledBorderColor = normal;
    } else {
        m_hoverBorderColor = hover;
        m_pressedBorderColor = pressed;
        m_disabledBorderColor = disabled;
    }
    updateStyle();
}

void NCButton::setRadius(int radius) {
    m_radius = radius;
    updateStyle();
}

void NCButton::setBorderWidth(int width) {
    m_borderWidth = width;
    updateStyle();
}

// The width is measured with the font set at this moment, so set the font first; a later font or
// text change does not adjust it. A text 60 pixels wide with a margin of 20 gives a button 80
// wide. The margin is the total for both sides.
void NCButton::setTextFixedWidth(const QString& text, int margin) {
    setFixedWidth(QFontMetrics(font()).horizontalAdvance(text) + margin);
    setText(text);
}

// Rebuilds the whole sheet from the stored values, so the setters can be called in any order. Each
// call parses a new sheet, and a sheet written by setIcons or a preset is lost.
void NCButton::updateStyle() {
    // All numbered places are filled in one pass, so a colour text never feeds a later marker.
    QString sheet = QString::fromLatin1(kNormalRule) + QLatin1String(kHoverRule) + QLatin1String(kPressedRule) +
                    QLatin1String(kDisabledRule);
    sheet = sheet.arg(QString::number(m_radius), QString::number(m_borderWidth), m_textColor, m_textAlign);
    // No marker is contained in another, so the order of these replacements does not matter as
    // long as the object name and the colours contain no marker themselves.
    sheet.replace(QStringLiteral("DEFAULTOBJECTNAME"), objectName());
    sheet.replace(QStringLiteral("NOMALBG"), m_normalColor);
    sheet.replace(QStringLiteral("HOVERBG"), m_hoverColor);
    sheet.replace(QStringLiteral("PRESSEDBG"), m_pressedColor);
    sheet.replace(QStringLiteral("DISABLEBG"), m_disabledColor);
    sheet.replace(QStringLiteral("NORMAL_BORDER_COLOR"), m_normalBorderColor);
    sheet.replace(QStringLiteral("HOVER_BORDER_COLOR"), m_hoverBorderColor);
    sheet.replace(QStringLiteral("PRESSED_BORDER_COLOR"), m_pressedBorderColor);
    sheet.replace(QStringLiteral("DISABLE_BORDER_COLOR"), m_disabledBorderColor);
    sheet.replace(QStringLiteral("DEFAULTCOLOR"), m_activeTextColor);
    setStyleSheet(sheet);
}

QString NCButton::dpiIconPath(const QString& path) {
    if (path.isEmpty()) {
        return path;
    }
    // Compares the exact ratio: the truncated one would be 1 at a ratio of 1.5 and miss the
    // sharper file.
    if (kelo::hidpi::screenRatio() > 1.0) {
        const QString candidate = kelo::hidpi::doublePath(path);
        if (kelo::hidpi::canRead(candidate)) {
            return candidate;
        }
    }
    return path;
}

void NCButton::setIcons(const QString& normal, const QString& hover, const QString& pressed,
                        const QString& disabled) {
    // Without a normal picture the call changes nothing: earlier icons and the present sheet stay.
    if (normal.isEmpty()) {
        return;
    }
    // The files are chosen now. A later change of the screen's ratio has no effect until setIcons
    // is called again.
    m_normalIcon = dpiIconPath(normal);
    m_hoverIcon = dpiIconPath(hover);
    m_pressedIcon = dpiIconPath(pressed);
    m_disabledIcon = dpiIconPath(disabled);

    const QString name = objectName();
    QString sheet = QStringLiteral("#%1{border-radius:0px;border:0px;background-color:#00000000;image: url('%2');}")
                        .arg(name, m_normalIcon);
    // A state without a picture gets no rule of its own and goes on showing the normal picture
    // from the base rule.
    if (!m_hoverIcon.isEmpty()) {
        sheet += QStringLiteral("#%1::hover {image: url('%2');}").arg(name, m_hoverIcon);
    }
    if (!m_pressedIcon.isEmpty()) {
        sheet += QStringLiteral("#%1::pressed {image: url('%2');}").arg(name, m_pressedIcon);
    }
    if (!m_disabledIcon.isEmpty()) {
        sheet += QStringLiteral("#%1::disabled {image: url('%2');}").arg(name, m_disabledIcon);
    }
    setStyleSheet(sheet);
}

// The bodies come without selector or braces, which are added here around the object name. A name
// changed afterwards no longer matches the rules.
void NCButton::applyPreset(const char* normal, const char* hover, const char* pressed, const char* disabled) {
    const QString name = objectName();
    // A pressed button is usually hovered as well, so both rules match; the pressed rule wins
    // because it comes later. All places are filled in one pass, so inserted text is not searched
    // for markers.
    setStyleSheet(QStringLiteral("#%1{%2}#%1::hover {%3}#%1::pressed {%4}#%1::disabled {%5}")
                      .arg(name, QLatin1String(normal), QLatin1String(hover), QLatin1String(pressed),
                           QLatin1String(disabled)));
}

void NCButton::setConfirmStyle() { applyPreset(kConfirmNormal, kConfirmHover, kConfirmPressed, kConfirmDisabled); }
// Pressed and disabled reuse the hover body.
void NCButton::setCancelStyle() { applyPreset(kCancelNormal, kCancelHover, kCancelHover, kCancelHover); }
void NCButton::setSecondaryStyle() {
    applyPreset(kSecondaryNormal, kSecondaryHover, kSecondaryPressed, kSecondaryDisabled);
}
void NCButton::setOrangeStyle() { applyPreset(kOrangeNormal, kOrangeHover, kOrangePressed, kOrangeDisabled); }
void NCButton::setRedStyle() { applyPreset(kRedNormal, kRedHover, kRedPressed, kRedDisabled); }
void NCButton::setGreyStyle() { applyPreset(kGreyNormal, kGreyHover, kGreyPressed, kGreyDisabled); }
// Hovering keeps the normal look; only pressing swaps the colours.
void NCButton::setRoundOutlineStyle() {
    applyPreset(kRoundOutlineNormal, kRoundOutlineNormal, kRoundOutlinePressed, kRoundOutlineDisabled);
}
// Normal, hover and pressed look the same; only the disabled state turns grey.
void NCButton::setOutlineStyle() { applyPreset(kOutlineNormal, kOutlineNormal, kOutlineNormal, kOutlineDisabled); }
void NCButton::setGreyOutlineStyle() { applyPreset(kGreyOutline, kGreyOutline, kGreyOutline, kGreyOutline); }
// Pressed reuses the hover body, so the frame stays while the mouse button is down.
void NCButton::setLinkStyle() { applyPreset(kLinkNormal, kLinkHover, kLinkHover, kLinkDisabled); }
