// The name bar of a video tile and its microphone: marks by role and speaker, the bar's width
// from what it shows, long names shortened with the suffixes kept, the hidden network icon, and
// the voice level painted green over the microphone's shape.
#include "media/video/nc_video_top_widget.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_name_widget.h"
#include "shell/widgets/user_mic_widget.h"
#include "widget_test_support.h"

using kelo::test::grabImage;
using kelo::test::near;

namespace {

const QColor kGreen(0x8C, 0xE1, 0x52);

// A tile of the given width holding a bar.
struct Tile {
    QWidget tile;
    NCNameWidget* bar;
    explicit Tile(int width) {
        tile.resize(width, 300);
        bar = new NCNameWidget(&tile);
    }
    int textWidth() const { return QFontMetrics(bar->nameLabel()->font()).horizontalAdvance(bar->nameLabel()->text()); }
};

// Looks the suffix up by its key in the NCNameWidget context. Without a loaded translation,
// translate returns the key itself, so the check of the words in freshBar also proves that the
// translations are in place.
QString sharing() { return QCoreApplication::translate("NCNameWidget", "title_DesktopScreen_sharing"); }
QString speaking() { return QCoreApplication::translate("NCNameWidget", "speeching"); }

// Rows of the microphone (in device pixels) that hold green pixels.
QList<int> greenRows(const QImage& image) {
    // Scanning from the top makes the first entry the upper edge of the green part. Colours near
    // kGreen count only above alpha 200, which leaves out faint edge pixels, and the break enters
    // each row once.
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixelColor(x, y), kGreen, 40) && image.pixelColor(x, y).alpha() > 200) {
                rows << y;
                break;
            }
        }
    }
    return rows;
}

// The picture an image widget of size shows for path on this screen.
QImage picture(const QString& path, const QSize& size) {
    // The expected picture is loaded through NCImageWidget itself, so its size and scaling follow
    // the same path as the icon it is compared with, and the two images can be compared exactly.
    NCImageWidget widget;
    widget.setFixedSize(size);
    widget.setImagePath(path);
    return widget.pixmap().toImage();
}

} // namespace

class NameWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void freshBar() {
        Tile t(600);
        NCNameWidget* bar = t.bar;
        QCOMPARE(bar->height(), 28);
        QCOMPARE(bar->objectName(), QStringLiteral("NCNameWidget"));
        QVERIFY(bar->styleSheet().contains("border-top-right-radius:14px"));
        QCOMPARE(bar->nameLabel()->objectName(), QStringLiteral("NCNameWidget_Label"));
        QCOMPARE(bar->micWidget()->size(), QSize(20, 20));
        QCOMPARE(bar->hostMark()->size(), QSize(37, 16));
        QCOMPARE(bar->speakerMark()->size(), QSize(37, 16));
        // The tile is not shown in this test, and isVisible is false for any child of an unshown
        // window. isHidden tells whether the mark itself is hidden, whatever its parent's state.
        QVERIFY(!bar->hostMark()->isHidden());
        QVERIFY(bar->speakerMark()->isHidden());
        QVERIFY(bar->netIcon()->isHidden());
        QCOMPARE(bar->getRole(), 4);
        QCOMPARE(sharing(), QStringLiteral("屏幕共享中"));
        QCOMPARE(speaking(), QStringLiteral("主讲中"));
    }

    // On a tile's overlay over a white picture the bar paints its 60 % black backdrop behind the
    // name, which keeps the light-grey name readable over a bright camera picture.
    void barOnATileOverlayHasItsDarkBackdrop() {
        QWidget tile;
        tile.resize(480, 270);
        QPalette white = tile.palette();
        white.setColor(QPalette::Window, Qt::white);
        tile.setPalette(white);
        tile.setAutoFillBackground(true);
        auto* overlay = new NCVideoTopWidget(&tile);
        overlay->resize(tile.size());
        overlay->setMeetingName(QStringLiteral("Robo"));
        NCNameWidget* bar = overlay->nameBar();
        QCOMPARE(bar->objectName(), QStringLiteral("NCNameWidget"));
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        QVERIFY(bar->isVisible());
        const QImage shot = grabImage(&tile);
        const qreal dpr = shot.devicePixelRatio();
        // Left of the name, inside the bar: 60 % black over white.
        const QPoint inside = bar->mapTo(&tile, QPoint(1, bar->height() / 2));
        // Widget points are logical while the image is in device pixels, hence the factor. 60 %
        // black over white leaves 0.4 * 255 = 102, well under the limit of 140.
        const QColor backdrop = shot.pixelColor(inside * dpr);
        QVERIFY2(backdrop.lightness() < 140, qPrintable(backdrop.name()));
        // Beside the bar the picture is untouched.
        const QColor beside = shot.pixelColor(bar->mapTo(&tile, QPoint(bar->width() + 20, bar->height() / 2)) * dpr);
        QVERIFY2(beside.lightness() > 240, qPrintable(beside.name()));
    }

    // Each visible mark adds 40 px to the bar, 3 more than its own 37. Role 0 hides the host mark,
    // 4 shows it and 1 changes nothing, not even the stored role. For the speaker mark 1 shows, 0
    // hides and 2 changes nothing.
    void marksAndWidth_data() {
        QTest::addColumn<QList<int>>("roles");
        QTest::addColumn<QList<int>>("speakers");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("speakerShown");
        QTest::addColumn<int>("marksWidth");
        QTest::newRow("as built: host mark") << QList<int>() << QList<int>() << 4 << false << 40;
        QTest::newRow("role 0 hides the host mark") << QList<int>{0} << QList<int>() << 0 << false << 0;
        QTest::newRow("role 1 leaves it") << QList<int>{1} << QList<int>() << 4 << false << 40;
        QTest::newRow("role 1 leaves it hidden") << QList<int>{0, 1} << QList<int>() << 0 << false << 0;
        QTest::newRow("host again") << QList<int>{0, 4} << QList<int>() << 4 << false << 40;
        QTest::newRow("speaker") << QList<int>{0} << QList<int>{1} << 0 << true << 40;
        QTest::newRow("host and speaker") << QList<int>() << QList<int>{1} << 4 << true << 80;
        QTest::newRow("speaker 2 leaves it") << QList<int>() << QList<int>{1, 2} << 4 << true << 80;
        QTest::newRow("speaker off") << QList<int>() << QList<int>{1, 0} << 4 << false << 40;
    }

    void marksAndWidth() {
        QFETCH(QList<int>, roles);
        QFETCH(QList<int>, speakers);
        QFETCH(int, role);
        QFETCH(bool, speakerShown);
        QFETCH(int, marksWidth);
        Tile t(600);
        t.bar->setName(QStringLiteral("张三"));
        for (int r : roles) {
            t.bar->setRole(r);
        }
        for (int s : speakers) {
            t.bar->setSpeaker(s);
        }
        QCOMPARE(t.bar->getRole(), role);
        QCOMPARE(!t.bar->speakerMark()->isHidden(), speakerShown);
        QCOMPARE(t.bar->nameLabel()->text(), QStringLiteral("张三"));
        QCOMPARE(t.bar->nameLabel()->width(), t.textWidth());
        // A name 28 px wide with both marks shown gives 28 + 50 + 80 = 158; without marks the bar
        // is 78 wide.
        QCOMPARE(t.bar->width(), t.textWidth() + 50 + marksWidth);
    }

    // room is the limit for the shortened name with its ellipsis, the suffix not counted. The 600
    // px tile allows 400 px; the 300 px tile allows a third (100) when a suffix follows and a half
    // (150) when none does, and uses the smaller font.
    void longNamesKeepTheirSuffix_data() {
        QTest::addColumn<int>("tileWidth");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("wide tile, sharing") << 600 << sharing() << 400 << 14;
        QTest::newRow("wide tile, speaking") << 600 << speaking() << 400 << 14;
        QTest::newRow("narrow tile, speaking: a third") << 300 << speaking() << 100 << 12;
        QTest::newRow("narrow tile, plain: a half") << 300 << QString() << 150 << 12;
    }

    void longNamesKeepTheirSuffix() {
        QFETCH(int, tileWidth);
        QFETCH(QString, suffix);
        QFETCH(int, room);
        QFETCH(int, pixelSize);
        Tile t(tileWidth);
        const QString name = QStringLiteral("一位名字非常非常非常长的参会者来自很远很远的地方参加这次会议");
        t.bar->setName(name + suffix);
        NCLabel* label = t.bar->nameLabel();
        QCOMPARE(label->font().pixelSize(), pixelSize);
        const QString shown = label->text();
        QVERIFY2(shown.endsWith(QChar(0x2026) + suffix), qPrintable(shown));
        const QString shortened = shown.left(shown.size() - suffix.size());
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(shortened) <= room);
        // The lower bound catches a name cut more than needed, with three characters of slack. For
        // a room of 100 at 12 px, the shortened part must measure more than 64 and at most 100.
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(shortened) > room - 3 * pixelSize);
        // The tooltip carries the whole name without its suffix, while name() below returns
        // exactly what was set.
        QCOMPARE(label->toolTip(), name);
        QCOMPARE(label->width(), t.textWidth());
        QCOMPARE(t.bar->width(), t.textWidth() + 50 + 40);
        QCOMPARE(t.bar->name(), name + suffix);
    }

    void shortNameOnANarrowTileIsKept() {
        Tile t(300);
        t.bar->setName(QStringLiteral("李四") + speaking());
        QCOMPARE(t.bar->nameLabel()->text(), QStringLiteral("李四") + speaking());
    }

    void growingTileShowsMoreAgain() {
        Tile t(120);
        const QString name = QStringLiteral("Alexandra Konstantinou");
        t.bar->setName(name);
        QVERIFY(t.bar->nameLabel()->text() != name);
        t.tile.resize(390, 300);
        // This repeats the role a new bar already has, so no mark changes, but after the call the
        // name must fit the tile's new width. The full text can return because the bar keeps the
        // name apart from the shortened label text.
        t.bar->setRole(4);
        QCOMPARE(t.bar->nameLabel()->text(), name);
    }

    void emptyNameHidesTheBar() {
        Tile t(600);
        // isVisible needs the tile on the screen; otherwise the bar would count as invisible
        // whatever its name.
        t.tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.tile));
        QVERIFY(t.bar->isVisible());
        t.bar->setName(QString());
        QVERIFY(!t.bar->isVisible());
        t.bar->setName(QStringLiteral("王五"));
        // An empty name hides the bar for good as far as setName goes: a later name does not show
        // it again.
        QVERIFY(!t.bar->isVisible());
    }

    void netLevelChangesTheHiddenIcon() {
        Tile t(600);
        t.bar->setName(QStringLiteral("王五"));
        const int width = t.bar->width();
        // The icon takes the new picture although it stays hidden, and a hidden icon takes no
        // room, so the bar's width must not move.
        t.bar->setNetLevel(2);
        QCOMPARE(t.bar->netLevelShown(), 2);
        QVERIFY(t.bar->netIcon()->isHidden());
        QCOMPARE(t.bar->width(), width);
        QCOMPARE(t.bar->netIcon()->pixmap().toImage(), picture(":/theme/wifi2.png", QSize(20, 20)));
        // Level 7 is not taken over, and the last accepted level stays.
        t.bar->setNetLevel(7);
        QCOMPARE(t.bar->netLevelShown(), 2);
    }

    void micStatusAndVolumePassThrough() {
        Tile t(600);
        // true means muted here, not that the microphone is on.
        t.bar->setMicStatus(true);
        QVERIFY(t.bar->micWidget()->isMuted());
        t.bar->setVolume(90);
        QCOMPARE(t.bar->micWidget()->volume(), 90);
        t.bar->setMicStatus(false);
        QVERIFY(!t.bar->micWidget()->isMuted());
        QCOMPARE(t.bar->micWidget()->pixmap().toImage(), picture(":/theme/memberName_mute_off.png", QSize(20, 20)));
    }

    // The green share of the microphone's shape follows the level from the bottom.
    void micLevelFill_data() {
        // share is the level out of 255, so 128 gives about 0.5. A zero or negative level does not
        // overwrite an earlier one: 128, 0, -5 ends at 128, while the first row stays at 0 because
        // nothing louder came before.
        QTest::addColumn<QList<int>>("levels");
        QTest::addColumn<int>("stored");
        QTest::addColumn<double>("share");
        QTest::newRow("0 %: nothing green") << QList<int>{0} << 0 << 0.0;
        QTest::newRow("50 %") << QList<int>{128} << 128 << 0.5;
        QTest::newRow("100 %") << QList<int>{255} << 255 << 1.0;
        QTest::newRow("silence keeps the last level") << QList<int>{128, 0, -5} << 128 << 0.5;
    }

    void micLevelFill() {
        QFETCH(QList<int>, levels);
        QFETCH(int, stored);
        QFETCH(double, share);
        QWidget stage;
        stage.setObjectName("stage");
        // The #stage selector keeps the dark background on the stage; a rule without a selector
        // would reach the microphone inside it too.
        stage.setStyleSheet("#stage{background:#222222;}");
        stage.resize(40, 40);
        auto* mic = new UserMicWidget(&stage);
        mic->setGeometry(10, 10, 20, 20);
        mic->setImagePath(":/theme/memberName_mute_off.png");
        for (int level : levels) {
            mic->setVolume(level);
        }
        QCOMPARE(mic->volume(), stored);
        stage.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stage));
        const QImage shot = grabImage(mic);
        const QList<int> rows = greenRows(shot);
        const int h = shot.height();
        // Comparing doubles exactly works here because share comes unchanged from the table's 0.0.
        // Returning early also keeps rows.first() from being called on an empty list.
        if (share == 0.0) {
            QVERIFY(rows.isEmpty());
            return;
        }
        QVERIFY(!rows.isEmpty());
        // The top of the green part sits at (1 - share) of the height, within two pixels; the
        // icon's bottom rows are green wherever the shape is.
        const double ratio = shot.devicePixelRatio();
        // In a 20-row image at ratio 1, a share of 0.5 gives 10, so the green may start in rows 8
        // to 12. A share of 1.0 gives 0, which qMax lifts to 2, so rows 0 to 4 pass.
        const int expectedTop = qRound(h * (1.0 - share));
        int top = rows.first();
        // The shape itself starts two pixels down: a full level starts at the shape's top.
        QVERIFY2(qAbs(top - qMax(expectedTop, qRound(2 * ratio))) <= qRound(2 * ratio),
                 qPrintable(QStringLiteral("green from row %1 of %2").arg(top).arg(h)));
        QVERIFY(rows.contains(qRound(16 * ratio)));
        // Outside the shape nothing is painted green: the corners stay the stage's colour.
        QVERIFY(!near(shot.pixelColor(0, h - 1), kGreen, 40));
    }

    void mutedMicShowsNoLevel() {
        QWidget stage;
        stage.resize(20, 20);
        auto* mic = new UserMicWidget(&stage);
        mic->setGeometry(0, 0, 20, 20);
        // The level is set once, before muting, so the green after unmuting shows that mute hides
        // the level without discarding it.
        mic->setVolume(255);
        mic->setMute(true);
        stage.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stage));
        QVERIFY(greenRows(grabImage(mic)).isEmpty());
        mic->setMute(false);
        QVERIFY(!greenRows(grabImage(mic)).isEmpty());
    }
};

KELO_WIDGET_TEST_MAIN(NameWidgetTest)
#include "name_widget_test.moc"
