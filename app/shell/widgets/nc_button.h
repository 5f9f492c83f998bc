// NCButton: a push button whose whole look is a style sheet.
//
// Three kinds of look, the last one installed wins: a field-built look (face, border and text
// colour per state, radius, border width, alignment), one of ten fixed presets, or an image look
// of four state icons that prefers "@2x" files on high-density screens.
#pragma once

#include <QPushButton>
#include <QString>

class NCButton : public QPushButton {
    Q_OBJECT
public:
    explicit NCButton(QWidget* parent = nullptr);
    ~NCButton() override;

    void setTextColor(const QString& color);
    void setActiveTextColor(const QString& color);
    // 1 centre, 0 left, anything else right.
    void setTextAlign(int align);
    void setBackgroundColor(const QString& normal, const QString& hover, const QString& pressed,
                            const QString& disabled);
    // An empty hover colour gives every state the normal border colour.
    void setBorderColor(const QString& normal, const QString& hover = QString(), const QString& pressed = QString(),
                        const QString& disabled = QString());
    void setRadius(int radius);
    void setBorderWidth(int width);
    // Fixed width = the text's width in the button's font + margin; shows the text.
    void setTextFixedWidth(const QString& text, int margin);
    // Image look; does nothing when the normal path is empty.
    void setIcons(const QString& normal, const QString& hover = QString(), const QString& pressed = QString(),
                  const QString& disabled = QString());
    // The path to use on the primary screen: its "@2x" file when the ratio is above 1.0 and
    // that file is readable, else the path itself; empty stays empty.
    static QString dpiIconPath(const QString& path);

    void setConfirmStyle();
    void setCancelStyle();
    void setSecondaryStyle();
    void setOrangeStyle();
    void setRedStyle();
    void setGreyStyle();
    void setRoundOutlineStyle();
    void setOutlineStyle();
    void setGreyOutlineStyle();
    void setLinkStyle();

    // Rebuilds the field-built look under the current object name.
    void updateStyle();

private:
    void applyPreset(const char* normal, const char* hover, const char* pressed, const char* disabled);

    QString m_normalIcon;
    QString m_hoverIcon;
    QString m_pressedIcon;
    QString m_disabledIcon;
    QString m_normalColor;
    QString m_hoverColor;
    QString m_pressedColor;
    QString m_disabledColor;
    QString m_textAlign = QStringLiteral("center");
    int32_t m_radius = 0;
    int32_t m_borderWidth = 0;
    QString m_normalBorderColor = QStringLiteral("gray");
    QString m_hoverBorderColor;
    QString m_pressedBorderColor;
    QString m_disabledBorderColor;
    QString m_textColor = QStringLiteral("black");
    QString m_activeTextColor = QStringLiteral("black");
};
