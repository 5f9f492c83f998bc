// Translucent windows on an X server of the test's own, over a desktop window of known picture.
// Without a compositing manager a popup's shadow room and the annotation layer's see-through
// pixels would come out black: the popup is cut to its panel and the layer to its strokes and
// toolbar, so a grab of the screen shows the desktop everywhere else; the program's windows and
// dialogs are cut to their panels as the popup is. A compositor that starts (another client
// taking the "_NET_WM_CM_S0" selection) gives the popup its shadow back.
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QGraphicsEffect>
#include <QPainter>
#include <QTextEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QtTest>

#include <cstdlib>
#include <memory>

#include <support/xvfb.h>
#include <xcb/xcb.h>
#include <xdesk/x_desktop.h>

#include <support/fake_meeting.h>

#include "dialogs/nc_about_widget.h"
#include "dialogs/nc_updater_widget.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "home/pages/nc_home_pages_widget.h"
#include "home/pages/nc_home_widgets.h"
#include "home/pages/nc_person_center_widget.h"
#include "home/pages/nc_join_dialogs.h"
#include "compositor_stand_in.h"
#include "login_test_support.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "meeting_window_seams.h"
#include "scripted_main_window.h"
#include "program/mainwindow/nc_app_main_window.h"
#include "program/routing/main_routing.h"
#include "shell/widgets/app_setup.h"
#include "shell/widgets/nc_arrow_widget.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/tip_widget.h"
#include "media/recording/progress_dialog.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "shell/widgets/nc_theme.h"

namespace translucent_windows_test {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

QImage screenGrab() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

bool near(QRgb a, QRgb b, int tolerance = 8) {
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Points of a grid over area (screen coordinates) outside every excluded rectangle where the
// grab differs from the desktop's picture, as "x,y" texts (the first few).
QStringList differences(const QImage& grab, const QImage& desktop, const QRect& area, const QVector<QRect>& excluded) {
    QStringList out;
    for (int y = area.top(); y <= area.bottom(); y += 7) {
        for (int x = area.left(); x <= area.right(); x += 7) {
            bool skip = false;
            for (const QRect& r : excluded)
                skip = skip || r.contains(x, y);
            if (skip || near(grab.pixel(x, y), desktop.pixel(x, y)))
                continue;
            if (out.size() < 8)
                out << QStringLiteral("%1,%2 #%3 (desktop #%4)")
                           .arg(x)
                           .arg(y)
                           .arg(grab.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'))
                           .arg(desktop.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'));
            else
                out << QString();
        }
    }
    return out;
}

// Points of area where the grab differs from what a compositor would show of a mark of one
// colour (mark: its coverage of each pixel) drawn over the desktop, as "x,y" texts (the first
// few): where the mark covers nothing, the desktop; where it covers all, its colour; at its
// edges a colour between the two (an edge pixel may come out as either, or as their blend,
// never darker). solid counts the wholly covered pixels shown in the mark's colour.
QStringList markDifferences(const QImage& grab, const QImage& desktop, const QImage& mark, const QColor& colour,
                            const QRect& area, int* solid) {
    QStringList out;
    *solid = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int coverage = qAlpha(mark.pixel(x, y));
            const QRgb got = grab.pixel(x, y);
            const QRgb under = desktop.pixel(x, y);
            bool ok = false;
            if (coverage == 0) {
                ok = near(got, under);
            } else if (coverage >= 250) {
                ok = near(got, colour.rgb(), 40);
                *solid += ok ? 1 : 0;
            } else {
                // Near some blend of the desktop and the colour.
                for (int t = 0; t <= 16 && !ok; ++t) {
                    const QRgb blend = qRgb((qRed(under) * (16 - t) + colour.red() * t) / 16,
                                            (qGreen(under) * (16 - t) + colour.green() * t) / 16,
                                            (qBlue(under) * (16 - t) + colour.blue() * t) / 16);
                    ok = near(got, blend, 24);
                }
            }
            if (ok)
                continue;
            if (out.size() < 8)
                out << QStringLiteral("%1,%2 #%3 (coverage %4, desktop #%5)")
                           .arg(x)
                           .arg(y)
                           .arg(got & 0xffffff, 6, 16, QLatin1Char('0'))
                           .arg(coverage)
                           .arg(under & 0xffffff, 6, 16, QLatin1Char('0'));
            else
                out << QString();
        }
    }
    return out;
}

// Points of a translucent window's part of a grab (the window at `at` on the screen, drawn as
// `drawn` with its alpha) that show neither the desktop beneath nor the window's own colours
// over it, as "x,y" texts (the first few): where the window leaves a pixel see-through the
// desktop shows; where it only shadows or half covers a pixel, the desktop, the window's colour
// or a blend of the two; its opaque pixels are its own business. A black frame, black corners
// or a dark rim fail here.
QStringList frameDifferences(const QImage& grab, const QImage& desktop, const QImage& drawn, const QPoint& at) {
    QStringList out;
    const QRect screen = grab.rect();
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QPoint p = at + QPoint(x, y);
            if (!screen.contains(p))
                continue;
            const QRgb own = drawn.pixel(x, y);
            const int alpha = qAlpha(own);
            if (alpha >= 250)
                continue;
            const QRgb got = grab.pixel(p);
            const QRgb under = desktop.pixel(p);
            bool ok = near(got, under);
            if (!ok && alpha > 0) {
                const QRgb blend = qRgb((qRed(own) * alpha + qRed(under) * (255 - alpha)) / 255,
                                        (qGreen(own) * alpha + qGreen(under) * (255 - alpha)) / 255,
                                        (qBlue(own) * alpha + qBlue(under) * (255 - alpha)) / 255);
                ok = near(got, blend, 24) || near(got, own, 24);
            }
            if (ok)
                continue;
            if (out.size() < 8)
                out << QStringLiteral("%1,%2 #%3 (alpha %4, desktop #%5)")
                           .arg(x)
                           .arg(y)
                           .arg(got & 0xffffff, 6, 16, QLatin1Char('0'))
                           .arg(alpha)
                           .arg(under & 0xffffff, 6, 16, QLatin1Char('0'));
            else
                out << QString();
        }
    }
    return out;
}

// The share of the pixels of area (in window's coordinates) where the grab shows the window as
// it draws itself: 1 when nothing covers that part of it.
double shownShare(const QImage& grab, QWidget* window, const QRect& area) {
    const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int same = 0;
    int all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint p = window->mapToGlobal(QPoint(x, y));
            if (!grab.rect().contains(p))
                continue;
            ++all;
            same += near(grab.pixel(p), drawn.pixel(x, y), 3) ? 1 : 0;
        }
    }
    return all == 0 ? 0.0 : double(same) / all;
}

// The class and object name of a window, for messages.
QString nameOf(const QWidget* window) {
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(window->metaObject()->className()), window->objectName());
}

// Saves the part of a grab around area in the temporary folder; its path.
QString saved(const QImage& grab, const QRect& area) {
    const QString file = QDir::temp().filePath(QStringLiteral("kelo_text_mark_plain.png"));
    grab.copy(area.adjusted(-40, -40, 40, 40)).save(file);
    return file;
}

// Another client of the display that owns the compositor selection while it lives, as a
// compositing manager does.
// The pen chosen on the annotation layer and one stroke drawn from `from` to `to`.
void drawPenStroke(NCScreenWhiteboardWidget* layer, const QPoint& from, const QPoint& to) {
    layer->onToolClickPaintState(true);
    layer->onSetPaintType(NCScreenWhiteboardWidget::kPenTool);
    QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 20; ++i)
        QTest::mouseMove(layer, from + (to - from) * i / 20);
    QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, to);
}

class TranslucentWindowsTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<kelo::test::TestWindow> m_desktop;
    QImage m_picture;

    // The desktop window painted again where the windows above leave it visible, then the grab.
    QImage grabOverDesktop() {
        m_desktop->redraw();
        QTest::qWait(50);
        return screenGrab();
    }

private slots:
    void initTestCase() {
        QVERIFY(kelo::xdesk::onX11());
        QVERIFY2(!kelo::xdesk::compositorRunning(), "the test's own X server runs no compositor");
        m_desktop = std::make_unique<kelo::test::TestWindow>("desktop", 0, 0, kWidth, kHeight);
        QVERIFY(m_desktop->ok());
        QTRY_VERIFY(!(m_picture = grabOverDesktop()).isNull() && m_picture.pixel(kWidth / 2, kHeight / 2) != 0xff000000);
    }

    // A popup without a compositor: no black frame where its shadow would be, the panel white
    // and opaque; a compositor that starts brings the shadow back and lifts the cut.
    void popupPanelWithoutShadowRoom() {
        NCArrowWidget popup;
        popup.setFixedSize(300, 240);
        popup.setArrowStart(60);
        popup.setArrowSize(18, 8, true);
        popup.setCenterWidget(nullptr);
        popup.move(200, 150);
        popup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        QTRY_VERIFY(kelo::xdesk::windowShape(popup.windowHandle()).has_value());
        QVERIFY(popup.graphicsEffect() != nullptr);
        QVERIFY(!popup.graphicsEffect()->isEnabled());

        const QRect panel = NCArrowWidget::panelRect(popup.size(), 8, true).translated(popup.pos());
        QImage grab;
        QStringList diff;
        // Around the panel (its shadow room included) the desktop shows.
        QTRY_VERIFY2((diff = differences(grab = grabOverDesktop(), m_picture, popup.geometry(),
                                         {panel.adjusted(-2, -2, 2, 2),
                                          QRect(popup.x() + 60 - 2, popup.y(), 24, 30)}))
                         .isEmpty(),
                     qPrintable(diff.join(QStringLiteral("; "))));
        QVERIFY(near(grab.pixel(panel.center()), qRgb(255, 255, 255), 2));
        // Its rounded edge shows no dark pixel: each is the panel's white, its grey rim or the
        // desktop's own.
        QStringList dark;
        const QRect edge = panel.adjusted(-2, -2, 2, 2);
        for (int y = edge.top(); y <= edge.bottom(); ++y) {
            for (int x = edge.left(); x <= edge.right(); ++x) {
                if (panel.adjusted(6, 6, -6, -6).contains(x, y))
                    continue;
                const QRgb got = grab.pixel(x, y);
                if (!near(got, qRgb(255, 255, 255), 8) && !near(got, qRgb(208, 208, 208), 8) &&
                    !near(got, m_picture.pixel(x, y), 8) && dark.size() < 8)
                    dark << QStringLiteral("%1,%2 #%3").arg(x).arg(y).arg(got & 0xffffff, 6, 16, QLatin1Char('0'));
            }
        }
        QVERIFY2(dark.isEmpty(), qPrintable(dark.join(QStringLiteral("; "))));

        // A compositor starts: the window draws its shadow room again.
        {
            kelo::test::CompositorStandIn compositor;
            QTRY_VERIFY_WITH_TIMEOUT(kelo::xdesk::CompositorWatch::instance()->isRunning(), 10000);
            QTRY_VERIFY(!kelo::xdesk::windowShape(popup.windowHandle()).has_value());
            QVERIFY(popup.graphicsEffect()->isEnabled());
        }
        // ... and stops.
        QTRY_VERIFY_WITH_TIMEOUT(!kelo::xdesk::CompositorWatch::instance()->isRunning(), 10000);
        QTRY_VERIFY(kelo::xdesk::windowShape(popup.windowHandle()).has_value());
        QVERIFY(!popup.graphicsEffect()->isEnabled());
    }

    // The program's windows and dialogs without a compositor: each is cut to its panel, the
    // desktop shows where its shadow would be, and the panel's edge shows no dark pixel.
    void windowsCutToTheirPanels() {
        kelo::test::ScriptedMainWindow program;
        NCMessageBox* box = NCMessageBox::createMessageBox(nullptr, QStringLiteral("是否结束会议？"),
                                                           QStringLiteral("确定"), QStringLiteral("取消"),
                                                           QStringLiteral("提示"));
        const QPointer<NCMessageBox> boxAlive(box);
        MyMessageBox* question = MyMessageBox::createMessageBox(nullptr, QStringLiteral("是否继续录制？"),
                                                                QStringLiteral("继续"), QString(),
                                                                QStringLiteral("停止"), QStringLiteral("提示"));
        const QPointer<MyMessageBox> questionAlive(question);
        ProgressDialog progress(QDir::tempPath());
        struct Row {
            const char* name;
            QWidget* window;
            QRect panel;  // in the window's coordinates; the shadow's room around it
        };
        NCHomePagesWidget* home = program.window->homeWindow();
        const auto inside = [](QWidget* window, int margin) {
            return QRect(QPoint(), window->size()).adjusted(margin, margin, -margin, -margin);
        };
        const Row rows[] = {
            {"login window", program.window.get(), inside(program.window.get(), 20)},
            {"home window", home, inside(home, 20)},
            {"meeting window", program.window->meetingWindow(), inside(program.window->meetingWindow(), 20)},
            {"message box", box, QRect(5, 5, 420, 164)},
            {"question box", question, QRect(5, 5, 420, 164)},
            {"merge progress", &progress, QRect(5, 5, 440, 164)},
            {"join dialog", home->joinPanel(), inside(home->joinPanel(), 20)},
            {"cast dialog", home->castPanel(), inside(home->castPanel(), 20)},
        };
        for (const Row& row : rows) {
            QWidget* window = row.window;
            window->move(40, 30);
            window->show();
            QVERIFY2(QTest::qWaitForWindowExposed(window), row.name);
            QTRY_VERIFY2(kelo::xdesk::windowShape(window->windowHandle()).has_value(), row.name);
            const QRect outer = window->geometry().intersected(QRect(0, 0, kWidth, kHeight));
            const QRect panel = row.panel.translated(window->pos());
            QImage grab;
            QStringList diff;
            QTRY_VERIFY2((diff = differences(grab = grabOverDesktop(), m_picture, outer, {panel.adjusted(-1, -1, 1, 1)}))
                             .isEmpty(),
                         qPrintable(QStringLiteral("%1: ").arg(QLatin1String(row.name)) + diff.join(QStringLiteral("; "))));
            // At the panel's rounded corners no pixel is dark where the desktop is not.
            QStringList dark;
            const QRect edge = panel.adjusted(-2, -2, 2, 2).intersected(outer);
            for (int y = edge.top(); y <= edge.bottom(); ++y) {
                for (int x = edge.left(); x <= edge.right(); ++x) {
                    const bool corner = (x < panel.left() + 10 || x > panel.right() - 10) &&
                                        (y < panel.top() + 10 || y > panel.bottom() - 10);
                    if (!corner)
                        continue;
                    const QRgb got = grab.pixel(x, y);
                    if (qMax(qRed(got), qMax(qGreen(got), qBlue(got))) < 60 && !near(got, m_picture.pixel(x, y), 8) &&
                        dark.size() < 8)
                        dark << QStringLiteral("%1,%2 #%3").arg(x).arg(y).arg(got & 0xffffff, 6, 16, QLatin1Char('0'));
                }
            }
            QVERIFY2(dark.isEmpty(), qPrintable(QStringLiteral("%1: ").arg(QLatin1String(row.name)) + dark.join(QStringLiteral("; "))));
            window->hide();
        }
        delete boxAlive.data();
        delete questionAlive.data();
    }

    // Every translucent top-level window the program opens, without a compositor. The program is
    // driven as a user drives it: the login and home windows, the profile popup (the avatar
    // clicked), the join and cast dialogs, the update check (检查更新), the about dialog, the
    // meeting window, a question of each kind and a join's progress. Then every translucent
    // top-level window the application holds, whatever its class, is shown alone over the
    // desktop: where it is see-through or only shadowed the desktop shows, never a dark frame.
    void everyTranslucentWindowWithoutADarkFrame() {
        kelo::test::ScriptedMainWindow program;
        NCAppMainWindow* mainWindow = program.window.get();
        NCHomePagesWidget* home = mainWindow->homeWindow();
        mainWindow->show();
        home->show();
        QVERIFY(QTest::qWaitForWindowExposed(home));
        QTest::mouseClick(home->tile()->avatarButton(), Qt::LeftButton);
        QTRY_VERIFY(home->personPopup()->isVisible());
        home->joinPanel()->show();
        home->castPanel()->show();
        mainWindow->present(kelo::routing::Window::Update, kelo::routing::Present::ShowCentredRaise);
        QVERIFY(mainWindow->updateDialog() != nullptr && mainWindow->updateDialog()->isVisible());
        mainWindow->onMenuBarAboutAction();
        QVERIFY(mainWindow->aboutWindow() != nullptr && mainWindow->aboutWindow()->isVisible());
        mainWindow->meetingWindow()->show();
        NCMessageBox* box = NCMessageBox::createMessageBox(nullptr, QStringLiteral("录制文件优化成功，是否打开文件夹"),
                                                           QStringLiteral("确定"), QStringLiteral("取消"),
                                                           QStringLiteral("录制文件优化"));
        const QPointer<NCMessageBox> boxAlive(box);
        box->show();
        MyMessageBox* question = MyMessageBox::createMessageBox(nullptr, QStringLiteral("是否继续录制？"),
                                                                QStringLiteral("继续"), QString(),
                                                                QStringLiteral("停止"), QStringLiteral("提示"));
        const QPointer<MyMessageBox> questionAlive(question);
        question->show();
        ProgressDialog progress(QDir::tempPath());
        progress.show();
        QCoreApplication::processEvents();

        QList<QWidget*> windows;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->testAttribute(Qt::WA_TranslucentBackground) && !window->size().isEmpty())
                windows << window;
        }
        const QList<QWidget*> opened = {mainWindow, home, home->personPopup(), mainWindow->updateDialog(),
                                        mainWindow->aboutWindow(), box, question};
        for (QWidget* window : opened)
            QVERIFY2(windows.contains(window), qPrintable(nameOf(window)));
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();

        QStringList failures;
        for (QWidget* window : windows) {
            const bool fits = window->width() + 40 <= kWidth && window->height() + 30 <= kHeight;
            window->move(fits ? QPoint(40, 30) : QPoint(0, 0));
            window->show();
            window->raise();
            if (!QTest::qWaitForWindowExposed(window)) {
                failures << nameOf(window) + QStringLiteral(": never shown");
                window->hide();
                continue;
            }
            QTest::qWait(20);
            const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            QImage grab;
            QStringList diff;
            QTest::qWaitFor(
                [&] {
                    grab = grabOverDesktop();
                    return (diff = frameDifferences(grab, m_picture, drawn, window->pos())).isEmpty();
                },
                3000);
            if (!diff.isEmpty()) {
                const QString file = QDir::temp().filePath(QStringLiteral("kelo_frame_%1.png").arg(failures.size()));
                grab.copy(window->geometry()).save(file);
                failures << QStringLiteral("%1 at %2,%3 %4x%5: %6 pixels: %7 (grab in %8)")
                                .arg(nameOf(window))
                                .arg(window->x())
                                .arg(window->y())
                                .arg(window->width())
                                .arg(window->height())
                                .arg(diff.size())
                                .arg(diff.mid(0, 4).join(QStringLiteral("; ")), file);
            }
            window->hide();
        }
        delete boxAlive.data();
        delete questionAlive.data();
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of %2 windows: ").arg(failures.size()).arg(windows.size()) +
                                                failures.join(QStringLiteral("\n"))));
    }

    // The profile popup opened by a click on the avatar, over the home window, without a
    // compositor: its arrow points at the avatar, and its rim stands out from the white home
    // window beneath, where no shadow shows.
    void profilePopupOverTheHomeWindow() {
        kelo::test::ScriptedMainWindow program;
        NCHomePagesWidget* home = program.window->homeWindow();
        home->move(40, 30);
        home->show();
        QVERIFY(QTest::qWaitForWindowExposed(home));
        NCButton* avatar = home->tile()->avatarButton();
        QTest::mouseClick(avatar, Qt::LeftButton);
        NCArrowWidget* popup = home->personPopup();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QTRY_VERIFY(kelo::xdesk::windowShape(popup->windowHandle()).has_value());

        const QPoint tip = popup->mapToGlobal(popup->arrowTip());
        const QRect avatarArea(avatar->mapToGlobal(QPoint(0, 0)), avatar->size());
        QVERIFY2(tip.x() >= avatarArea.left() + 10 && tip.x() <= avatarArea.right() - 10 &&
                     tip.y() >= avatarArea.bottom() - 4 && tip.y() <= avatarArea.bottom() + 12,
                 qPrintable(QStringLiteral("arrow's tip at %1,%2, avatar at %3,%4 %5x%6")
                                .arg(tip.x())
                                .arg(tip.y())
                                .arg(avatarArea.x())
                                .arg(avatarArea.y())
                                .arg(avatarArea.width())
                                .arg(avatarArea.height())));

        // The rim: the pixels of the cut with a neighbour outside it.
        const QRegion cut = popup->panelRegion(popup->size());
        const QRegion inner = cut.intersected(cut.translated(1, 0))
                                  .intersected(cut.translated(-1, 0))
                                  .intersected(cut.translated(0, 1))
                                  .intersected(cut.translated(0, -1));
        const QImage beneath = home->grab().toImage();
        QImage grab;
        QStringList white;
        int rim = 0;
        QTest::qWaitFor(
            [&] {
                grab = grabOverDesktop();
                white.clear();
                rim = 0;
                for (const QRect& r : cut.subtracted(inner)) {
                    for (int y = r.top(); y <= r.bottom(); ++y) {
                        for (int x = r.left(); x <= r.right(); ++x) {
                            const QPoint p = popup->mapToGlobal(QPoint(x, y));
                            const QPoint inHome = home->mapFromGlobal(p);
                            if (!home->rect().contains(inHome) || !near(beneath.pixel(inHome), qRgb(255, 255, 255), 2))
                                continue;
                            ++rim;
                            if (near(grab.pixel(p), qRgb(255, 255, 255), 12) && white.size() < 8)
                                white << QStringLiteral("%1,%2").arg(x).arg(y);
                        }
                    }
                }
                return white.isEmpty();
            },
            3000);
        // Between the avatar bar and the panel the home window's white shows beside the arrow:
        // no sliver of the list beneath the panel peeks out above it.
        const QRect panel = NCArrowWidget::panelRect(popup->size(), popup->getArrowHeight(), true);
        const QRect arrow = NCArrowWidget::arrowPolygon(popup->size(), popup->getArrowStart(), popup->getArrowWidth(),
                                                        popup->getArrowHeight(), true)
                                .boundingRect();
        const int barBottom = home->tile()->mapToGlobal(QPoint(0, home->tile()->height() - 1)).y();
        QStringList sliver;
        for (int y = barBottom + 1; y < popup->mapToGlobal(panel.topLeft()).y(); ++y) {
            for (int x = panel.left(); x <= panel.right(); ++x) {
                if (x >= arrow.left() - 1 && x <= arrow.right() + 1)
                    continue;
                const QPoint p(popup->mapToGlobal(QPoint(x, 0)).x(), y);
                if (!near(grab.pixel(p), qRgb(255, 255, 255)) && sliver.size() < 8)
                    sliver << QStringLiteral("%1,%2 #%3").arg(p.x()).arg(p.y()).arg(grab.pixel(p) & 0xffffff, 6, 16, QLatin1Char('0'));
            }
        }
        QVERIFY2(sliver.isEmpty(), qPrintable(QStringLiteral("above the panel: ") + sliver.join(QStringLiteral("; "))));
        QVERIFY2(rim > 200, qPrintable(QString::number(rim)));
        QVERIFY2(white.isEmpty(), qPrintable(QStringLiteral("the rim is white over the white home window at ") +
                                             white.join(QStringLiteral("; "))));
        popup->hide();
    }

    void questionInFrontOfTheProgramsWindows_data() {
        QTest::addColumn<bool>("myBox");
        QTest::addColumn<bool>("homeShownBefore");
        QTest::addColumn<int>("how");
        using kelo::routing::Present;
        QTest::newRow("meeting left: home shown after the question") << false << false << int(Present::ShowNormal);
        QTest::newRow("home shown, activated and raised") << false << false << int(Present::ShowNormalActivateRaise);
        QTest::newRow("home raised") << false << true << int(Present::Raise);
        QTest::newRow("home brought forward") << false << true << int(Present::BringForward);
        QTest::newRow("three-button question, home raised") << true << true << int(Present::ShowNormalRaise);
    }

    // A question shown as the program shows its questions (no parent, shown and activated),
    // then the home window presented as the program presents it after a meeting: the grab shows
    // the question over the home window.
    void questionInFrontOfTheProgramsWindows() {
        QFETCH(bool, myBox);
        QFETCH(bool, homeShownBefore);
        QFETCH(int, how);
        kelo::test::ScriptedMainWindow program;
        NCHomePagesWidget* home = program.window->homeWindow();
        home->move(40, 30);
        if (homeShownBefore) {
            home->show();
            QVERIFY(QTest::qWaitForWindowExposed(home));
        }
        QDialog* question = nullptr;
        if (myBox)
            question = MyMessageBox::createMessageBox(nullptr, QStringLiteral("是否继续录制？"), QStringLiteral("继续"),
                                                      QString(), QStringLiteral("停止"), QStringLiteral("提示"));
        else
            question = NCMessageBox::createMessageBox(nullptr, QStringLiteral("录制文件优化成功，是否打开文件夹"),
                                                      QStringLiteral("确定"), QStringLiteral("取消"),
                                                      QStringLiteral("录制文件优化"));
        const QPointer<QDialog> alive(question);
        const auto gone = qScopeGuard([&alive] { delete alive.data(); });
        question->move(home->x() + 10, home->y() + 200);
        question->show();
        question->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(question));

        program.window->present(kelo::routing::Window::Home, static_cast<kelo::routing::Present>(how));
        QVERIFY(QTest::qWaitForWindowExposed(home));
        const QRect panel = QRect(5, 5, 420, 164).adjusted(6, 6, -6, -6);
        double share = 0;
        QTest::qWaitFor([&] { return (share = shownShare(grabOverDesktop(), question, panel)) > 0.97; }, 3000);
        QVERIFY2(share > 0.97, qPrintable(QStringLiteral("%1% of the question shows").arg(qRound(share * 100))));
        // The home window shows beside it.
        QVERIFY(shownShare(grabOverDesktop(), home, QRect(30, 30, 300, 150)) > 0.97);
    }

    // The annotation layer during a share with one stroke: the desktop shows everywhere but the
    // stroke and the toolbar, while annotating and after.
    void annotationLayerShowsTheDesktop() {
        NCScreenWhiteboardWidget* layer = NCScreenWhiteboardWidget::instance();
        QCOMPARE(layer->geometry(), QRect(0, 0, kWidth, kHeight));
        layer->setShareStatus(true, false);
        QVERIFY(QTest::qWaitForWindowExposed(layer));
        const QPoint from(300, 500);
        const QPoint to(900, 520);
        drawPenStroke(layer, from, to);
        QCOMPARE(layer->drawing().shapeCount(), 1);

        const QRect stroke = QRect(from, to).normalized().adjusted(-12, -12, 12, 12);
        for (bool annotating : {true, false}) {
            if (!annotating) {
                QTest::keyClick(layer, Qt::Key_Escape);
                QVERIFY(!layer->isAnnotating());
            }
            QTRY_VERIFY(kelo::xdesk::windowShape(layer->windowHandle()).has_value() &&
                        kelo::xdesk::windowShape(layer->windowHandle())->contains((from + to) / 2));
            const QRect toolbar = layer->toolbar()->geometry().adjusted(-2, -2, 2, 2);
            QImage grab;
            QStringList diff;
            QTRY_VERIFY2((diff = differences(grab = grabOverDesktop(), m_picture, QRect(0, 0, kWidth, kHeight),
                                             {stroke, toolbar}))
                             .isEmpty(),
                         qPrintable(QStringLiteral("annotating=%1: ").arg(annotating) + diff.join(QStringLiteral("; "))));
            // Beside the share bar's lower strip, the desktop.
            const QRect bar = layer->toolbar()->geometry();
            for (const QPoint& side : {QPoint(bar.left() + 10, bar.bottom() - 4), QPoint(bar.right() - 10, bar.bottom() - 4)})
                QVERIFY2(near(grab.pixel(side), m_picture.pixel(side)),
                         qPrintable(QStringLiteral("share bar's side %1,%2: #%3")
                                        .arg(side.x())
                                        .arg(side.y())
                                        .arg(grab.pixel(side) & 0xffffff, 6, 16, QLatin1Char('0'))));
            // The stroke itself shows in its colour.
            const QPoint middle = (from + to) / 2;
            QVERIFY2(near(grab.pixel(middle), QColor(QStringLiteral("#d81e06")).rgb(), 40),
                     qPrintable(QString::number(grab.pixel(middle), 16)));
        }
        layer->stopScreenTool();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A text mark typed and committed without a compositor looks as a compositor would show it:
    // while typing, the text box (white, its text in the mark's colour) and the desktop around
    // it; once committed, the text in its colour over the desktop, whole, its edge pixels
    // between the two and nothing else changed.
    void annotationTextMarkLooksAsWithACompositor() {
        NCScreenWhiteboardWidget* layer = NCScreenWhiteboardWidget::instance();
        layer->setShareStatus(true, false);
        QVERIFY(QTest::qWaitForWindowExposed(layer));
        layer->onToolClickPaintState(true);
        layer->onSetPaintType(NCScreenWhiteboardWidget::kTextTool);
        QCOMPARE(layer->currentFontSize(), 36);
        const QColor red(QStringLiteral("#d81e06"));
        QCOMPARE(QColor(layer->currentColor()), red);
        const QPoint anchor(400, 420);
        QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, anchor);
        QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, anchor);
        QTRY_VERIFY(layer->textBox()->isVisible());
        QTest::keyClicks(layer->textBox(), QStringLiteral("Hello Kelo"));
        QCOMPARE(layer->drawing().texts(), QVector<QString>{QStringLiteral("Hello Kelo")});

        const QRect toolbar = layer->toolbar()->geometry().adjusted(-2, -2, 2, 2);
        const QRect box = layer->textBox()->geometry();
        QImage grab;
        QStringList diff;
        QTRY_VERIFY2((diff = differences(grab = grabOverDesktop(), m_picture, QRect(0, 0, kWidth, kHeight),
                                         {toolbar, box}))
                         .isEmpty(),
                     qPrintable(QStringLiteral("typing: ") + diff.join(QStringLiteral("; "))));
        // The box shows the typed text in the mark's colour.
        QVERIFY(near(grab.pixel(box.center()), qRgb(255, 255, 255), 2));
        int redInBox = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                redInBox += near(grab.pixel(x, y), red.rgb(), 40) ? 1 : 0;
        QVERIFY2(redInBox > 200, qPrintable(QString::number(redInBox)));

        // A click away from the box commits the text.
        QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, QPoint(200, 700));
        QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, QPoint(200, 700));
        QTRY_VERIFY(!layer->textBox()->isVisible());
        QCOMPARE(layer->drawing().shapeCount(), 1);

        // The mark as drawn over a see-through layer: its coverage of each pixel.
        QImage mark(kWidth, kHeight, QImage::Format_ARGB32);
        mark.fill(Qt::transparent);
        {
            QPainter painter(&mark);
            layer->drawing().paint(painter, [](int size) { return NCTheme::getFont(size); });
        }
        QRect bounds;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (qAlpha(mark.pixel(x, y)) != 0)
                    bounds |= QRect(x, y, 1, 1);
        QVERIFY2(bounds.height() > 20 && bounds.width() > 120,
                 qPrintable(QStringLiteral("%1x%2").arg(bounds.width()).arg(bounds.height())));
        int solid = 0;
        QTest::qWaitFor(
            [&] {
                grab = grabOverDesktop();
                return (diff = markDifferences(grab, m_picture, mark, red, bounds.adjusted(-6, -6, 6, 6), &solid))
                    .isEmpty();
            },
            5000);
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("%1 pixels: ").arg(diff.size()) + diff.mid(0, 8).join(QStringLiteral("; ")) +
                                            (diff.isEmpty() ? QString() : QStringLiteral(" (grab in %1)").arg(saved(grab, bounds)))));
        QVERIFY2(solid > 100, qPrintable(QString::number(solid)));
        // Nothing else of the desktop changed.
        QVERIFY2((diff = differences(grab, m_picture, QRect(0, 0, kWidth, kHeight),
                                     {toolbar, bounds.adjusted(-6, -6, 6, 6)}))
                     .isEmpty(),
                 qPrintable(diff.join(QStringLiteral("; "))));
        layer->stopScreenTool();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // With a compositor the layer over the whole desktop shows whole, see-through, and X would
    // give it every press: outside annotation mode it takes them only on its stroke and toolbar,
    // so the windows beneath can be clicked; while annotating it takes them everywhere.
    void annotationLayerLetsPressesThroughWithACompositor() {
        kelo::test::CompositorStandIn compositor;
        QTRY_VERIFY_WITH_TIMEOUT(kelo::xdesk::CompositorWatch::instance()->isRunning(), 10000);
        NCScreenWhiteboardWidget* layer = NCScreenWhiteboardWidget::instance();
        layer->setShareStatus(true, false);
        QVERIFY(QTest::qWaitForWindowExposed(layer));
        const QPoint from(300, 500);
        const QPoint to(900, 520);
        drawPenStroke(layer, from, to);
        const QPoint middle = (from + to) / 2;
        const QPoint away(150, 700);
        const auto input = [layer] { return kelo::xdesk::windowShape(layer->windowHandle(), kelo::xdesk::Shape::Input); };
        QTRY_VERIFY(input().has_value() && input()->contains(away) && input()->contains(middle));
        QVERIFY(!kelo::xdesk::windowShape(layer->windowHandle()).has_value());

        QTest::keyClick(layer, Qt::Key_Escape);
        QVERIFY(!layer->isAnnotating());
        QTRY_VERIFY(input().has_value() && !input()->contains(away) && input()->contains(middle));
        const QPoint toolbar = layer->toolbar()->geometry().center();
        QVERIFY(input()->contains(toolbar));
        QVERIFY(!kelo::xdesk::windowShape(layer->windowHandle()).has_value());
        layer->stopScreenTool();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace translucent_windows_test

int main(int argc, char** argv) {
    kelo::test::XvfbServer xvfb(translucent_windows_test::kWidth, translucent_windows_test::kHeight);
    if (!xvfb.ok()) {
        qWarning("no X server for the windows: %s", xvfb.error().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_SCALE_FACTOR");
    // The program's windows keep their settings and files in a home of the test's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    kelo::setupApplication(app);
    translucent_windows_test::TranslucentWindowsTest tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "translucent_windows_test.moc"
