// NCWidget and NCMainWindow: the bases of the program's panels, pages, popups and windows.
//
// A widget paints its own background (filled, or a style sheet scoped to it by its object name),
// a top-level window may be frameless, and a window can be shown in the middle of the screen.
#pragma once

#include <QFrame>
#include <QMainWindow>
#include <QPoint>
#include <QSize>

class NCWidget : public QFrame {
    Q_OBJECT
public:
    explicit NCWidget(QWidget* parent = nullptr, bool frameless = false);
    ~NCWidget() override;

    // Names the widget and gives it the one rule "#name{background-color:colour;}" (an empty
    // colour is transparent). Replaces any style sheet set before.
    void setBackgroundStyle(const QString& objectName, const QString& color);
    // Solid Window brush in every colour group.
    void setBackgroundColor(const QColor& color);
    // Restores a minimised window, moves it to the middle of the primary screen and shows it.
    void showInCenter();

    // Top-left corner that centres a window of windowSize on a screen of screenSize (integer
    // halves, truncated; negative when the window is larger than the screen).
    static QPoint centeredPosition(const QSize& screenSize, const QSize& windowSize);
};

class NCMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Every main window of the program is frameless and draws its own title bar.
    explicit NCMainWindow(QWidget* parent = nullptr);
    ~NCMainWindow() override;
};
