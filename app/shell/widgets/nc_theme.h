// NCTheme: the client's look in one place.
//
// The font of the user interface at a pixel size, style-sheet templates that address one widget
// by its object name (thin scroll bars, bordered panels), and the theme colours.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

class NCTheme : public QObject {
    Q_OBJECT
public:
    // Family used when the catalogue does not name one: the CJK font the install script ships.
    static const char* const kFallbackFamily;

    // The interface font: family from the "FONT_WINDOWS" translation, weight applied only when
    // above 0 (pass -1 to keep the family's default).
    static QFont getFont(int pixelSize, int weight = -1, bool italic = false);
    static QString fontFamily();

    static QString getVScrollBarStyle(const QString& objectName);
    static QString getColorVScrollBarStyle(const QString& objectName, const QString& handleColor);
    static QString getVScrollBarStyleByHeight(const QString& objectName, int handleMinHeight);
    static QString getHScrollBarStyle(const QString& objectName);
    // Background colour and a 1 px border on each side whose flag is set, 0 px on the others.
    static QString getBorderStyle(const QString& objectName, const QString& backgroundColor,
                                  bool left, bool top, bool right, bool bottom);
    static QString getTransparentBorderStyle(const QString& objectName);
    static QString getNoBorderStyle(const QString& objectName);

    static QColor getRedColor() { return QColor(255, 93, 74); }
    static QColor getBlueColor() { return QColor(17, 139, 250); }
    static QString getGrayTextColor() { return QStringLiteral("#666666"); }
    static QString getTipTextColor() { return QStringLiteral("#666666"); }
    static QString getSubTitleColor() { return QStringLiteral("#666666"); }
    static QString getBlueText() { return QStringLiteral("#119bfa"); }
    static QString getLinkText() { return QStringLiteral("#119bfa"); }
    static QString getRedText() { return QStringLiteral("#ff5d4a"); }
    static QString getLineColor() { return QStringLiteral("#e5e5e5"); }

    // Puts objectName in place of every "OBJECTNAME" of an already filled template, in one pass.
    static QString fillObjectName(const QString& filledTemplate, const QString& objectName);
};
