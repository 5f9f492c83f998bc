// NCRadioButton: a radio button whose indicator pictures, indicator size, spacing and text colour
// come from one style-sheet template addressed to its object name.
#pragma once

#include <QRadioButton>
#include <QString>

class NCRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit NCRadioButton(QWidget* parent = nullptr);
    ~NCRadioButton() override;

    // Each setter stores its values and rebuilds the style sheet under the current object name.
    void setIcon(const QString& selectedImage, const QString& unselectedImage);
    void setIndicatorSize(int width, int height);
    void setSpacing(int pixels);
    void setTextColor(const QString& color);

    void updateStyle();

private:
    int m_indicatorWidth = 10;
    int m_indicatorHeight = 10;
    int m_spacing = 1;
    QString m_selectedImage;
    QString m_unselectedImage;
    QString m_textColor = QStringLiteral("black");
};
