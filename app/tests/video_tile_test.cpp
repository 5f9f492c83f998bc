// The video tiles and their overlay: pictures by key (another member's, the local user's uid 0,
// after the stop), a closed camera's blank, the periodic count, the share tile's title and its
// single start, the overlay's debug text, escaped names, the loading state and the full-screen
// wish.
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextLayout>

#include <memory>

#include "media/video/nc_video_top_widget.h"
#include "media/video/nc_video_widget.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_name_widget.h"
#include "support/log_capture.h"
#include "tile_test_support.h"
#include "shell/widgets/user_mic_widget.h"
#include "widget_test_support.h"

using kelo::test::grey;
using kelo::test::standIn;
using kelo::test::standInFactory;
using VideoKey = kelo::video::UserKey;

class VideoTileTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the uid the tile shows, the uid the picture is keyed with, and whether the
    // picture should reach the renderer.
    void picturesByKey_data() {
        QTest::addColumn<quint64>("shown");
        QTest::addColumn<quint64>("keyed");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("same member") << quint64(42) << quint64(42) << true;
        QTest::newRow("another member") << quint64(42) << quint64(43) << false;
        QTest::newRow("uid 0 on another member's tile") << quint64(42) << quint64(0) << false;
        // Pictures of the local user may come with uid 0. Only the tile of 500 accepts them; the
        // row above has the same key refused on the tile of 42.
        QTest::newRow("uid 0 on the local user's tile") << quint64(500) << quint64(0) << true;
        // 64-bit uids equal in their low 32 bits are different members.
        QTest::newRow("high bits differ") << quint64(0x100000000ULL + 42) << quint64(42) << false;
        // A free tile has uid 0 and takes no member's picture.
        QTest::newRow("free tile") << quint64(0) << quint64(42) << false;
    }
    void picturesByKey() {
        QFETCH(quint64, shown);
        QFETCH(quint64, keyed);
        QFETCH(bool, drawn);
        kelo::test::TestDirectory dir;
        kelo::test::LogCapture log;
        NCUserVideoWidget tile(nullptr, standInFactory());
        tile.setUserKey(VideoKey(shown, 1, 4));
        const auto pic = grey(64, 48, 90);
        tile.play(VideoKey(keyed, 1, 4), pic.data(), int(pic.size()), 64, 48);
        QCOMPARE(standIn(tile.renderer())->frames, drawn ? 1 : 0);
        // A refused picture leaves the mismatch line in the log. The row that refuses uid 0 is
        // left out of this check.
        if (!drawn && keyed != 0) {
            QVERIFY(log.contains("m_nUid.uid != uid.uid"));
        }
    }

    void stoppedTileDropsPictures() {
        kelo::test::TestDirectory dir;
        NCUserVideoWidget tile(nullptr, standInFactory());
        tile.setUserKey(VideoKey(42, 1, 4));
        tile.onPlayStart();
        QVERIFY(tile.isPlaying());
        const auto pic = grey(64, 48, 90);
        tile.play(VideoKey(42, 1, 4), pic.data(), int(pic.size()), 64, 48);
        // Stopping also clears the tile's key. The next picture still carries uid 42, no longer
        // matches and is dropped, so frames stays at 1.
        tile.onPlayStop();
        QCOMPARE(tile.getUserKey().uid, quint64(0));
        QVERIFY(!tile.isPlaying());
        tile.play(VideoKey(42, 1, 4), pic.data(), int(pic.size()), 64, 48);
        auto* r = standIn(tile.renderer());
        QCOMPARE(r->frames, 1);
        QCOMPARE(r->blanks, 2); // start and stop each blank the renderer
        QVERIFY(r->picture.empty());
    }

    // A closed camera blanks the renderer and keeps it blank: the pictures the player still
    // delivers are not drawn, until the camera opens again or the tile shows another member. A
    // shared screen has no camera.
    void closedCameraKeepsTheBlank_data() {
        QTest::addColumn<bool>("share");
        QTest::addColumn<QString>("then");
        // The column names what happens between the closing of the camera and the second picture;
        // blanks is counted before that step, drawn is judged after it.
        QTest::addColumn<int>("blanks");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("closed") << false << "" << 1 << false;
        // Setting the same key again is not a change of member and must not lift the closed state.
        QTest::newRow("closed, told again for the same member") << false << "same member" << 1 << false;
        QTest::newRow("opened again") << false << "open" << 1 << true;
        QTest::newRow("given to another member") << false << "another member" << 1 << true;
        // A share tile ignores the camera status altogether: no blank, and the next picture is
        // drawn.
        QTest::newRow("share tile") << true << "" << 0 << true;
    }
    void closedCameraKeepsTheBlank() {
        QFETCH(bool, share);
        QFETCH(QString, then);
        QFETCH(int, blanks);
        QFETCH(bool, drawn);
        kelo::test::TestDirectory dir;
        std::unique_ptr<NCVideoWidget> tile;
        if (share)
            tile = std::make_unique<NCShareVideoWidget>(nullptr, standInFactory());
        else
            tile = std::make_unique<NCUserVideoWidget>(nullptr, standInFactory());
        tile->setUserKey(VideoKey(42, 1, 4));
        // The camera is opened and one picture drawn first, so the later counts start from a tile
        // known to draw.
        tile->setCameraStatus(true);
        const auto pic = grey(64, 48, 90);
        tile->play(VideoKey(42, 1, 4), pic.data(), int(pic.size()), 64, 48);
        auto* r = standIn(tile->renderer());
        QCOMPARE(r->frames, 1);

        tile->setCameraStatus(false);
        QCOMPARE(r->blanks, blanks);
        // The second picture carries the key the tile should have at that time. It changes only
        // when the tile is given to uid 43; otherwise a refusal could come from the key and not
        // from the camera.
        VideoKey next(42, 1, 4);
        if (then == "open") {
            tile->setCameraStatus(true);
        } else if (then == "same member") {
            tile->setUserKey(next);
        } else if (then == "another member") {
            next = VideoKey(43, 1, 4);
            tile->setUserKey(next);
        }
        tile->play(next, pic.data(), int(pic.size()), 64, 48);
        // Two frames are the one from before the closing and the one after it; a refused second
        // picture leaves one.
        QCOMPARE(r->frames, drawn ? 2 : 1);
        QCOMPARE(r->picture.empty(), !drawn);
    }

    // The count line: the first picture after a start with 0, the 101st with 100. The pictures
    // since the start are counted on past that (what tests measure a tile's pictures by), and
    // from 0 again with the next player.
    void playCountLine() {
        kelo::test::TestDirectory dir;
        kelo::test::LogCapture log;
        NCUserVideoWidget tile(nullptr, standInFactory());
        tile.setUserKey(VideoKey(42, 1, 4));
        tile.onPlayStart();
        const auto pic = grey(16, 16, 90);
        // The picture at i = 0 logs 0 and the one at i = 100 logs 100; those between log neither
        // value.
        for (int i = 0; i < 101; ++i) {
            tile.play(VideoKey(42, 1, 4), pic.data(), int(pic.size()), 16, 16);
        }
        // The comma in the searched text ends the number, so a longer number that begins with the
        // same digits does not match.
        QCOMPARE(log.count("m_playCount=0,"), size_t(1));
        QCOMPARE(log.count("m_playCount=100,"), size_t(1));
        // The periodic counter starts over at the 101st picture and stands at 1 after it, while
        // pictureCount() goes on to 101.
        QCOMPARE(tile.playCount(), 1);
        QCOMPARE(tile.pictureCount(), uint64_t(101));
        tile.onPlayStart();
        tile.play(VideoKey(42, 1, 4), pic.data(), int(pic.size()), 16, 16);
        QCOMPARE(tile.pictureCount(), uint64_t(1));
    }

    void shareTitle_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shownName");
        QTest::newRow("named") << QStringLiteral("Alice") << QStringLiteral("Alice");
        // With no name in the directory the title is built on the uid as text.
        QTest::newRow("empty name") << QString() << QStringLiteral("77");
    }
    void shareTitle() {
        QFETCH(QString, name);
        QFETCH(QString, shownName);
        kelo::test::TestDirectory dir;
        dir.add(77, name);
        NCShareVideoWidget tile(nullptr, standInFactory());
        tile.setUserKey(VideoKey(77, 1, 4));
        tile.onPlayStart();
        // The second start without a stop in between does nothing, so only one blank is counted
        // below.
        tile.onPlayStart();
        // The text goes through the same translation context as the tile's own, so the comparison
        // holds with or without a translation loaded.
        const QString sharing = QCoreApplication::translate("NCShareVideoWidget", "title_DesktopScreen_sharing");
        QCOMPARE(tile.getMeetingName(), shownName + "-" + sharing);
        QCOMPARE(standIn(tile.renderer())->blanks, 1);
        tile.onPlayStop();
        // The key is set anew after the stop. The stop and the new start blank once each, which
        // brings the count from 1 to 3.
        tile.setUserKey(VideoKey(77, 1, 4));
        tile.onPlayStart();
        QCOMPARE(standIn(tile.renderer())->blanks, 3);
    }

    void debugText() {
        NCVideoTopWidget overlay;
        // Entered as b and then a, but listed by key, one "key=value" line each. The label may be
        // filled from the event loop, so the comparison polls.
        overlay.showDebugInfo("b", "2");
        overlay.showDebugInfo("a", "1");
        QTRY_COMPARE(overlay.debugLabel()->text(), QStringLiteral("a=1\nb=2\n"));
        overlay.hideDebugInfo();
        QTRY_COMPARE(overlay.debugLabel()->text(), QString());
    }

    // A member's name is text, never markup, in the avatar.
    void nameIsEscaped() {
        NCVideoTopWidget overlay;
        overlay.resize(1600, 900);
        const QString name = QStringLiteral("<img src=x>&amp;<b>Bob</b>");
        overlay.setMeetingName(name);
        // Too long for the circle: its initials, shown as text.
        QCOMPARE(overlay.avatarText()->toPlainText(), QStringLiteral("<S"));
        overlay.setMeetingName(QStringLiteral("<i>"));
        // Short enough to be shown whole. Taken as a tag it would leave the box empty.
        QCOMPARE(overlay.avatarText()->toPlainText(), QStringLiteral("<i>"));
        QCOMPARE(overlay.getMeetingName(), QStringLiteral("<i>"));
        // A place marker in a name is the name's own text, not where the font size goes.
        for (const QString& marked : {QStringLiteral("%1"), QStringLiteral("Al %2")}) {
            // QString::arg() fills the lowest-numbered marker found anywhere in the string. If the
            // name went in before the font size, the size would land on the name's own %1.
            overlay.setMeetingName(marked);
            QCOMPARE(overlay.avatarText()->toPlainText(), marked);
        }
        // The overlay is not shown here, so isVisible() would be false either way; isVisibleTo()
        // tells whether the bar itself is hidden.
        QVERIFY(overlay.nameBar()->isVisibleTo(&overlay));
        overlay.setMeetingName(QString());
        QVERIFY(!overlay.nameBar()->isVisibleTo(&overlay));
    }

    // The name in the avatar circle fits it: one line, two lines broken between words, or the
    // initials; never a word cut in two ("QR Us" over "er") nor lines beyond the second.
    void avatarTextFits_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short name, large tile") << 1600 << "Al" << "Al";
        QTest::newRow("two words, small tile") << 208 << "QR User" << "QR User";
        QTest::newRow("two words, middle tile") << 800 << "张三 Zhang" << "张三 Zhang";
        // A single word that does not fit is cut to its first two letters.
        QTest::newRow("one long word") << 208 << "Alexandrovich" << "Al";
        // With several words the first letters of the first two are taken, so "Louisa" and
        // "Bergström" add nothing.
        QTest::newRow("many words") << 208 << "Anna Maria Louisa Bergström" << "AM";
        // There are no spaces to split at, so the first two characters stand for the name.
        QTest::newRow("long name of ideographs") << 208 << "欧阳娜娜娜娜娜娜娜娜娜" << "欧阳";
    }
    void avatarTextFits() {
        QFETCH(int, width);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        NCVideoTopWidget overlay;
        // The tile keeps 16:9, for example 208x117 or 800x450.
        overlay.resize(width, width * 9 / 16);
        overlay.setMeetingName(name);
        QTextBrowser* box = overlay.avatarText();
        QCOMPARE(box->toPlainText(), shown);
        QTextDocument* doc = box->document();
        // The lines of a block exist only after the document is laid out, so the width is set and
        // the layout asked for before they are counted.
        doc->setTextWidth(box->viewport()->width());
        doc->documentLayout();
        int lines = 0;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, block.text());
            for (int i = 0; i < block.layout()->lineCount(); ++i, ++lines) {
                const QTextLine line = block.layout()->lineAt(i);
                breaks.setPosition(line.textStart());
                // A line after the first must begin where Unicode allows a line break. A word cut
                // in two would begin its second line at a place that is no such boundary.
                QVERIFY2(i == 0 || breaks.isAtBoundary(),
                         qPrintable(block.text().mid(line.textStart(), line.textLength())));
                QVERIFY(line.naturalTextWidth() <= box->viewport()->width());
            }
        }
        QVERIFY2(lines >= 1 && lines <= 2, qPrintable(QString::number(lines)));
        // The document height is fractional and the box height whole, hence one pixel of
        // tolerance.
        QVERIFY(doc->size().height() <= box->height() + 1);
    }

    // A tile that grows from a small page to a large one fits the name to its larger circle.
    void avatarFollowsTheTileSize() {
        NCVideoTopWidget overlay;
        overlay.resize(208, 117);
        overlay.show();
        // Qt holds back resize events while a widget is hidden. The overlay must be on screen for
        // the later resize to reach it at once.
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));
        overlay.setMeetingName(QStringLiteral("Al"));
        QCOMPARE(overlay.avatarText()->width(), int(60 * 0.9));
        overlay.resize(1600, 900);
        // The name is not set again: the resize alone has to refit it. The width goes from 0.9 *
        // 60 = 54 to 0.9 * 120 = 108.
        QCOMPARE(overlay.avatarText()->size(), QSize(108, 48));
        QCOMPARE(overlay.avatarText()->toPlainText(), QStringLiteral("Al"));
    }

    void oneLineAvatarBox() {
        NCVideoTopWidget overlay;
        overlay.resize(1600, 900);
        overlay.setMeetingName(QStringLiteral("Al"));
        // The same box as in avatarFollowsTheTileSize after growing, here reached without showing
        // the overlay and with the size set before the name.
        QCOMPARE(overlay.avatarText()->size(), QSize(108, 48));
    }

    void loadingState_data() {
        QTest::addColumn<quint64>("member");
        QTest::addColumn<bool>("share");
        QTest::addColumn<bool>("shown");
        QTest::newRow("remote member") << quint64(42) << false << true;
        // The local user's own camera tile shows no loading state; the next row shows that sharing
        // brings it back for the same uid.
        QTest::newRow("local user") << quint64(500) << false << false;
        QTest::newRow("local user's share") << quint64(500) << true << true;
    }
    void loadingState() {
        QFETCH(quint64, member);
        QFETCH(bool, share);
        QFETCH(bool, shown);
        kelo::test::TestDirectory dir;
        dir.add(member, QStringLiteral("M"));
        NCVideoTopWidget overlay;
        // The overlay learns here which member it stands for. This and the share status come
        // before the loading call, since the expected result depends on both.
        overlay.setHeadImage(member, QString());
        overlay.setShareStatus(share);
        overlay.setLoadingVideoStatusThread(true);
        QTRY_COMPARE(overlay.loadingBox()->isVisibleTo(&overlay), shown);
        overlay.hideLoading();
        QTRY_VERIFY(!overlay.loadingBox()->isVisibleTo(&overlay));
    }

    void fullScreenWish() {
        NCVideoTopWidget overlay;
        overlay.resize(300, 200);
        QSignalSpy spy(&overlay, &NCVideoTopWidget::videoIsFullScreen);
        QTest::mouseDClick(&overlay, Qt::LeftButton);
        QTest::mouseDClick(&overlay, Qt::LeftButton);
        // The overlay flips its own state on each double click: nothing answers the first wish,
        // and the second still asks for the opposite.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
    }

    void marksReachTheNameBar() {
        NCUserVideoWidget tile(nullptr, standInFactory());
        tile.setRole(4);
        QCOMPARE(tile.getRole(), 4);
        tile.setVolume(120);
        QCOMPARE(tile.overlay()->nameBar()->micWidget()->volume(), 120);
        tile.setUserKey(VideoKey(1, 0, 0));
        // Shown first, so that the hidden state checked below is the work of setTileGeometry() for
        // this key and not the state a new widget starts in.
        tile.show();
        tile.setTileGeometry(QRect(0, 0, 100, 100));
        QVERIFY(tile.isHidden());
    }
};

KELO_WIDGET_TEST_MAIN(VideoTileTest)
#include "video_tile_test.moc"
