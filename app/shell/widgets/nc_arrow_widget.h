// Floating panels of the meeting toolbars.
//
// NCArrowWidget is a white rounded panel with a small triangle pointing at the control that
// opened it, a soft shadow and one content widget. NCAudioErrorWidget is the content that
// explains a device failure; NCRecordFileWidget is the recording panel with its two folder
// buttons (open the recordings' folder, choose another one).
#pragma once

#include <QColor>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QRegion>
#include <QString>

#include <functional>

#include "shell/widgets/nc_widget.h"

class NCButton;
class NCImageWidget;
class NCLabel;
class QVBoxLayout;
class TranslucentWindow;

class NCArrowWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCArrowWidget(QWidget* parent = nullptr);
    ~NCArrowWidget() override;

    // The fill colour of panel and triangle; repaints at once.
    void setBackgroundColor(int r, int g, int b, int a);
    QColor backgroundColor() const { return m_fill; }
    // x of the left end of the triangle's base; no repaint.
    void setArrowStart(int x);
    int getArrowStart() const { return m_arrowStart; }
    // The triangle's base width, height and side (on top pointing up, else at the bottom
    // pointing down); no repaint.
    void setArrowSize(int width, int height, bool onTop);
    int getArrowWidth() const { return m_arrowWidth; }
    int getArrowHeight() const { return m_arrowHeight; }
    bool isArrowOnTop() const { return m_arrowOnTop; }
    // Lays the content widget into the panel, centred, below (or above) the arrow's room.
    void setCenterWidget(QWidget* widget);
    // Moves the panel, keeping its size, so that its top-left corner is at
    // (x + 2 + arrow width, y + arrow height).
    void moveToPos(int x, int y);

    // The triangle and the rounded panel painted for a widget of size: 15 pixels are left free
    // on every side for the shadow.
    static QPolygon arrowPolygon(const QSize& size, int start, int width, int height, bool onTop);
    static QRect panelRect(const QSize& size, int height, bool onTop);
    // The tip of the triangle in the panel's own coordinates.
    QPoint arrowTip() const;
    // The panel and its triangle as painted for a widget of size: what shows where no
    // compositor runs.
    QRegion panelRegion(const QSize& size) const;
    TranslucentWindow* translucency() const { return m_translucency; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int m_arrowStart = 50;
    int m_arrowWidth = 15;
    int m_arrowHeight = 10;
    bool m_arrowOnTop = true;
    QColor m_fill = QColor(255, 255, 255, 255);
    QVBoxLayout* m_layout = nullptr;
    TranslucentWindow* m_translucency = nullptr;
    QWidget* m_rim = nullptr;
};

class NCAudioErrorWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCAudioErrorWidget(QWidget* parent = nullptr);
    ~NCAudioErrorWidget() override;

    void setErrorTitle(const QString& text);
    // The second hint line (the owner changes it for a camera failure).
    void setErrorMsg(const QString& text);
    // Tells the owner that the popup of nType is being hidden.
    void hideWidget(int nType);

    NCImageWidget* icon() const { return m_icon; }
    NCLabel* titleLabel() const { return m_title; }
    NCLabel* headingLabel() const { return m_heading; }
    NCLabel* hintLabel(int index) const;

signals:
    void setWidgetHidden(int nType);

private:
    NCImageWidget* m_icon = nullptr;
    NCLabel* m_title = nullptr;
    NCLabel* m_heading = nullptr;
    NCLabel* m_hints[3] = {nullptr, nullptr, nullptr};
};

// What the recording panel does with folders. The program installs the recording manager's
// folder opening and the settings' folder store; tests install their own. chooseFolder returns
// the chosen folder, or an empty text when the chooser was cancelled.
struct NCRecordFolderActions {
    std::function<void()> openFolder;
    std::function<QString()> chooseFolder;
    std::function<void(const QString&)> storeFolder;
};

class NCRecordFileWidget : public NCWidget {
    Q_OBJECT
public:
    explicit NCRecordFileWidget(QWidget* parent = nullptr);
    ~NCRecordFileWidget() override;

    // 1 (recording) disables and greys the replace button; any other value enables it.
    void setRecordingState(int state);
    // Tells the owner that the popup of nType is being hidden.
    void hideWidget(int nType);

    NCButton* lookButton() const { return m_look; }
    NCButton* replaceButton() const { return m_replace; }

    // Installs the folder actions of every panel; returns the ones installed before. An action
    // left empty does nothing, except chooseFolder, which then runs the standard directory
    // chooser.
    static NCRecordFolderActions setFolderActions(NCRecordFolderActions actions);
    // The standard directory chooser: modal, directories only; empty when cancelled.
    static QString runFolderChooser();

signals:
    void setWidgetHidden(int nType);
    void sigRecordFormatChange(bool isVideo);
    void sigBtnClick();

public slots:
    void onLookRecordFiles();
    void onReplaceStoragePaths();

private:
    void openRecordFolder();

    NCButton* m_look = nullptr;
    NCButton* m_replace = nullptr;
    NCWidget* m_line = nullptr;
};
