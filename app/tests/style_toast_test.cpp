// NCStyleToast and its tick: stacking in three places, the sticky top place, the repeat and
// muting guards, expiry by ticks on the manual clock, the function toast's actions, the
// network slots, centring and the shared list's life.
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QThread>

#include <atomic>
#include <memory>

#include <support/manual_clock.h>

#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/toast_timer.h"
#include "widget_test_support.h"

namespace {

QString tt(const char* id) {
    return QCoreApplication::translate("NCStyleToast", id);
}

} // namespace

class StyleToastTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<kelo::test::ManualClock> m_clock;
    std::unique_ptr<QWidget> m_window;

    // One tick of the toast timer, delivered to the toasts.
    bool tick() {
        ToastTimer* timer = ToastTimer::getInstance();
        const uint64_t before = timer->tickCount();
        m_clock->advance(1000);
        if (!QTest::qWaitFor([&] { return timer->tickCount() == before + 1; }, 30000)) {
            return false;
        }
        QCoreApplication::processEvents();
        return true;
    }
    bool ticks(int n) {
        for (int i = 0; i < n; ++i) {
            if (!tick()) {
                return false;
            }
        }
        return true;
    }
    NCStyleToast* show(const QString& message, int style = 0, const QString& func = QString()) {
        auto* toast = new NCStyleToast(m_window.get(), style);
        toast->setMsgOnAnimation(message, func, 5000, true);
        return toast;
    }
    // Waits for the slides to end.
    static bool settled(const QList<NCStyleToast*>& toasts) {
        return QTest::qWaitFor(
            [&] {
                for (NCStyleToast* toast : toasts) {
                    if (!toast->findChildren<QPropertyAnimation*>().isEmpty()) {
                        return false;
                    }
                }
                return true;
            },
            10000);
    }
    // A fresh 800 x 600 window; the old one goes with its toasts.
    bool newWindow() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    }
    int x(const NCStyleToast* toast) const { return (m_window->width() - toast->width()) / 2; }

private slots:
    void initTestCase() {
        // The clock is in place before the tick thread first reads it.
        m_clock = std::make_unique<kelo::test::ManualClock>();
        ToastTimer::getInstance();
        NCStyleToast::setSlideDuration(1);
    }

    void init() { QVERIFY(newWindow()); }

    void cleanup() {
        m_window.reset(); // its toasts go with it, and the list is emptied
        QVERIFY(NCStyleToast::listedToasts().isEmpty());
    }

    void tickSource() {
        // The thread ticks once per second of the monotonic clock; onTimeout ticks at once.
        ToastTimer* timer = ToastTimer::getInstance();
        int received = 0;
        QObject receiver;
        connect(timer, &ToastTimer::sigToastTimeOut, &receiver, [&] { ++received; }, Qt::QueuedConnection);
        // The tick is emitted on the GUI thread, where its receivers are destroyed: a receiver
        // signalled from another thread could be gone under the emission.
        std::atomic<QThread*> emittedOn{nullptr};
        const QMetaObject::Connection direct = connect(
            timer, &ToastTimer::sigToastTimeOut, &receiver, [&] { emittedOn = QThread::currentThread(); },
            Qt::DirectConnection);
        QVERIFY(tick());
        QCOMPARE(received, 1);
        QCOMPARE(emittedOn.load(), QCoreApplication::instance()->thread());
        disconnect(direct);
        m_clock->advance(999);
        QTest::qWait(60);
        QCOMPARE(received, 1);
        m_clock->advance(1);
        QTRY_COMPARE(received, 2);
        timer->onTimeout();
        QCoreApplication::processEvents();
        QCOMPARE(received, 3);
        QCOMPARE(timer->timeoutCount(), uint64_t(1));
        // A timer of its own stops and joins its thread when destroyed.
        auto own = std::make_unique<ToastTimer>();
        own.reset();
    }

    void plainToast() {
        NCStyleToast::setSlideDuration(300);
        NCStyleToast* toast = show(QStringLiteral("已开始录制"));
        QCOMPARE(toast->objectName(), QStringLiteral("NCStyleToast"));
        QCOMPARE(toast->height(), 44);
        QCOMPARE(toast->messageLabel()->font().pixelSize(), 17);
        const int textWidth = QFontMetrics(toast->messageLabel()->font()).horizontalAdvance(QStringLiteral("已开始录制"));
        QCOMPARE(toast->messageLabel()->width(), textWidth + 1);
        QCOMPARE(toast->width(), textWidth + 1 + 50);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(toast->graphicsEffect());
        QVERIFY(effect != nullptr);
        QCOMPARE(effect->opacity(), 1.0);
        QCOMPARE(NCStyleToast::listedToasts(), QList<NCStyleToast*>{toast});
        QVERIFY(toast->isVisible());
        // The slide: 300 ms, InOutQuad, from y 70 to a sixth of the parent's height.
        auto* slide = toast->findChild<QPropertyAnimation*>();
        QVERIFY(slide != nullptr);
        QCOMPARE(slide->duration(), 300);
        QCOMPARE(slide->easingCurve().type(), QEasingCurve::InOutQuad);
        QCOMPARE(slide->startValue().toPoint(), QPoint(x(toast), 70));
        QCOMPARE(slide->endValue().toPoint(), QPoint(x(toast), 100));
        NCStyleToast::setSlideDuration(1);
        QVERIFY(settled({toast}));
        QCOMPARE(toast->pos(), QPoint(x(toast), 100));
    }

    void threePlaces() {
        // y1 = 600 / 6, y2 = 44 + y1 + 30, y3 = 44 + y2 + 30; the newest on top.
        NCStyleToast* a = show("A message");
        NCStyleToast* b = show("B message");
        NCStyleToast* c = show("C message");
        QCOMPARE(NCStyleToast::listedToasts(), (QList<NCStyleToast*>{c, b, a}));
        QVERIFY(settled({a, b, c}));
        QCOMPARE(c->y(), 100);
        QCOMPARE(b->y(), 174);
        QCOMPARE(a->y(), 248);
        // A fourth drops the oldest.
        NCStyleToast* d = show("D message");
        QCOMPARE(NCStyleToast::listedToasts(), (QList<NCStyleToast*>{d, c, b}));
        QVERIFY(!a->isVisible());
        QVERIFY(settled({b, c, d}));
        QCOMPARE(d->y(), 100);
        QCOMPARE(c->y(), 174);
        QCOMPARE(b->y(), 248);
        QCOMPARE(d->x(), x(d));

        // The owner's resize: every listed toast centred again, y kept.
        m_window->resize(1000, 600);
        d->updateToastPos();
        for (NCStyleToast* toast : {b, c, d}) {
            QCOMPARE(toast->x(), x(toast));
        }
        QCOMPARE(c->y(), 174);
    }

    void repeatAndMutingGuards() {
        NCStyleToast* first = show("同一条消息");
        NCStyleToast* again = show("同一条消息");
        QCOMPARE(NCStyleToast::listedToasts(), QList<NCStyleToast*>{first});
        QVERIFY(!again->isVisible());
        QCOMPARE(again->messageLabel(), nullptr);

        const char* tooMany[] = {"member too much, close camera and mic", "member too much, close mic",
                                 "member too much, close camera"};
        for (const char* id : tooMany) {
            QVERIFY(newWindow());
            show(tt(id));
            NCStyleToast* muted = show(tt("admin_close_mic"));
            QVERIFY2(!muted->isVisible(), id);
            QVERIFY(!NCStyleToast::listedToasts().contains(muted));
        }
        QVERIFY(newWindow());
        // Without a visible crowd notice, the muting notice shows.
        NCStyleToast* muted = show(tt("admin_close_mic"));
        QVERIFY(muted->isVisible());
        QCOMPARE(muted->text(), QStringLiteral("您已被主持人静音"));
    }

    void expiryByTicks() {
        NCStyleToast* toast = show("六秒后消失");
        QVERIFY(ticks(5));
        QVERIFY(toast->isVisible());
        QCOMPARE(toast->tickCount(), 5);
        QVERIFY(tick());
        QVERIFY(!toast->isVisible());
        QVERIFY(NCStyleToast::listedToasts().isEmpty());
        QCOMPARE(toast->tickCount(), 0);

        // Reused for a new message: the new text, six full ticks again.
        toast->setMsgOnAnimation("第二条", QString(), 5000, true);
        QCOMPARE(toast->text(), QStringLiteral("第二条"));
        QVERIFY(toast->isVisible());
        QVERIFY(ticks(5));
        QVERIFY(toast->isVisible());
        QVERIFY(tick());
        QVERIFY(!toast->isVisible());
    }

    void reshownToastsExpireSooner() {
        // Each slide shows every listed toast again, and each show counts once more per tick.
        NCStyleToast* older = show("older");
        NCStyleToast* newer = show("newer");
        QVERIFY(ticks(2));
        QVERIFY(older->isVisible());
        QVERIFY(tick());
        QVERIFY(!older->isVisible());
        QCOMPARE(NCStyleToast::listedToasts(), QList<NCStyleToast*>{newer});
        QVERIFY(ticks(2));
        QVERIFY(newer->isVisible());
        QVERIFY(tick());
        QVERIFY(!newer->isVisible());
    }

    void keptToastShownTwiceTakesOnePlace() {
        NCStyleToast* kept = show("first text");
        NCStyleToast* other = show("other");
        kept->setMsgOnAnimation("second text", QString(), 5000, true);
        QCOMPARE(NCStyleToast::listedToasts(), (QList<NCStyleToast*>{kept, other}));
        QVERIFY(settled({kept, other}));
        QCOMPARE(kept->y(), 100);
        QCOMPARE(other->y(), 174);
    }

    void stickyKeepsTheTop() {
        auto* offline = new NCStyleToast(m_window.get(), 1);
        offline->setMsgOnAnimation(tt("offline_tip"), QString(), 5000, true);
        offline->setMsgColor("#ff6059");
        QCOMPARE(offline->messageLabel()->styleSheet(), QStringLiteral("border: 0px solid red; color: #ff6059;"));
        // Without a function text it looks like a plain toast.
        QCOMPARE(offline->objectName(), QStringLiteral("NCStyleToast"));
        NCStyleToast* p1 = show("plain one");
        NCStyleToast* p2 = show("plain two");
        QCOMPARE(NCStyleToast::listedToasts(), (QList<NCStyleToast*>{offline, p2, p1}));
        QVERIFY(settled({offline, p1, p2}));
        QCOMPARE(offline->y(), 100);
        QCOMPARE(p2->y(), 174);
        QCOMPARE(p1->y(), 248);
        NCStyleToast* p3 = show("plain three");
        QCOMPARE(NCStyleToast::listedToasts(), (QList<NCStyleToast*>{offline, p3, p2}));
        QVERIFY(!p1->isVisible());
        QVERIFY(settled({offline, p2, p3}));
        QCOMPARE(offline->y(), 100);

        // The plain ones expire; the sticky one stays until a rule removes it.
        QVERIFY(ticks(8));
        QCOMPARE(NCStyleToast::listedToasts(), QList<NCStyleToast*>{offline});
        QVERIFY(offline->isVisible());
        offline->onOfflineToast(true);
        QVERIFY(offline->isVisible());
        offline->onReConnectSvrToast(false); // not its text
        QVERIFY(offline->isVisible());
        p3->onOfflineToast(false); // any toast serves as the endpoint
        QVERIFY(!offline->isVisible());
        QVERIFY(NCStyleToast::listedToasts().isEmpty());
    }

    void offlineReplacesReconnecting() {
        auto* reconnecting = new NCStyleToast(m_window.get(), 1);
        reconnecting->setMsgOnAnimation(tt("offline_svr_tip"), QString(), 5000, true);
        reconnecting->onReConnectSvrToast(true);
        QVERIFY(reconnecting->isVisible());
        auto* offline = new NCStyleToast(m_window.get(), 1);
        offline->setMsgOnAnimation(tt("offline_tip"), QString(), 5000, true);
        QVERIFY(!reconnecting->isVisible());
        QCOMPARE(NCStyleToast::listedToasts(), QList<NCStyleToast*>{offline});

        // The reconnecting notice shown again is taken away by its slot, whatever the style.
        NCStyleToast* plain = show(tt("offline_svr_tip"));
        QCOMPARE(NCStyleToast::listedToasts().size(), 2);
        offline->onReConnectSvrToast(false);
        QVERIFY(!plain->isVisible());
        QCOMPARE(NCStyleToast::listedToasts(), QList<NCStyleToast*>{offline});
    }

    void functionToast_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("type");
        QTest::newRow("audio mode") << tt("audio mode") << 0;
        QTest::newRow("close camera") << tt("close camera") << 1;
        QTest::newRow("open autoAdapta") << tt("open autoAdapta") << 2;
        QTest::newRow("change 4split") << tt("change 4split") << 3;
        QTest::newRow("no action") << QStringLiteral("了解") << -1;
    }
    void functionToast() {
        QFETCH(QString, action);
        QFETCH(int, type);
        auto* toast = new NCStyleToast(m_window.get(), 1);
        QSignalSpy hidden(toast, &NCStyleToast::funcToastHidden);
        QSignalSpy chosen(toast, &NCStyleToast::funcTypeSignals);
        toast->setMsgOnAnimation(tt("net is poor, switch to"), action, 5000, true);
        QCOMPARE(toast->objectName(), QStringLiteral("NCStyleToasta"));
        QCOMPARE(hidden.count(), 1);
        QCOMPARE(hidden.at(0).at(0).toBool(), false);
        QCOMPARE(toast->closeButton()->size(), QSize(17, 17));
        QCOMPARE(toast->funcButton()->text(), action);
        QCOMPARE(toast->width(), toast->messageLabel()->width() + 17 + toast->funcButton()->width() + 60);
        QVERIFY(settled({toast}));
        QTest::mouseClick(toast->funcButton(), Qt::LeftButton);
        QCOMPARE(chosen.count(), type >= 0 ? 1 : 0);
        if (type >= 0) {
            QCOMPARE(chosen.at(0).at(0).toInt(), type);
        }
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!toast->isVisible());
        QVERIFY(NCStyleToast::listedToasts().isEmpty());

        // Shown again and closed by its cross.
        toast->setMsgOnAnimation(tt("net is poor, pls"), action, 5000, true);
        QVERIFY(toast->isVisible());
        QTest::mouseClick(toast->closeButton(), Qt::LeftButton);
        QCOMPARE(hidden.count(), 3);
        QCOMPARE(hidden.at(2).at(0).toBool(), true);
        QCOMPARE(chosen.count(), type >= 0 ? 1 : 0);
        QVERIFY(!toast->isVisible());
    }

    void poorNetworkSlots() {
        auto* endpoint = NCStyleToast::createFuncToast(m_window.get(), 0);
        QVERIFY(endpoint->isHidden());
        QCOMPARE(endpoint->objectName(), QStringLiteral("NCStyleToast"));
        auto* switchTo = new NCStyleToast(m_window.get(), 1);
        switchTo->setMsgOnAnimation(tt("net is poor, switch to"), tt("audio mode"), 5000, true);
        endpoint->onFuncToast(1); // another notice
        QVERIFY(switchTo->isVisible());
        endpoint->onFuncToast(0);
        QVERIFY(!switchTo->isVisible());
        auto* pls = new NCStyleToast(m_window.get(), 1);
        pls->setMsgOnAnimation(tt("net is poor, pls"), tt("close camera"), 5000, true);
        endpoint->onFuncToast();
        QVERIFY(!pls->isVisible());
        QVERIFY(NCStyleToast::listedToasts().isEmpty());
    }

    void unlistedAndCentred() {
        auto* creating = new NCStyleToast(m_window.get(), 0);
        creating->setMsgOnAnimation(tt("createMetting_ing"), QString(), 5000, true);
        auto* centred = new NCStyleToast(m_window.get(), 0);
        centred->setMsgOnAnimation("居中提示", QString(), 5000, false);
        QVERIFY(!centred->isVisible());
        centred->raise();
        centred->show();
        centred->moveToCenter(0);
        QCOMPARE(centred->pos(), QPoint(x(centred), (600 - 44) / 2));
        // The creation notice on top is forgotten, not hidden.
        QVERIFY(NCStyleToast::listedToasts().isEmpty());
        QVERIFY(creating->isVisible());
        centred->moveToCenter(1);
        QCOMPARE(centred->pos(), QPoint(x(centred), (600 - 44) / 2));

        // Never listed: the repeat guard does not see it, yet it expires by ticks.
        NCStyleToast* same = show("居中提示");
        QVERIFY(same->isVisible());
        QVERIFY(ticks(5));
        QVERIFY(centred->isVisible());
        QVERIFY(tick());
        QVERIFY(!centred->isVisible());
    }

    void destroyingAnyToastEmptiesTheList() {
        NCStyleToast* a = show("one");
        NCStyleToast* b = show("two");
        auto* bystander = new NCStyleToast(m_window.get(), 0);
        QCOMPARE(NCStyleToast::listedToasts().size(), 2);
        delete bystander;
        QVERIFY(NCStyleToast::listedToasts().isEmpty());
        QVERIFY(a->isVisible() && b->isVisible());
        // A destroyed toast's pending tick reaches nobody.
        QPointer<NCStyleToast> gone(a);
        delete a;
        QVERIFY(tick());
        QVERIFY(gone.isNull());
        QCOMPARE(b->tickCount(), 1);
    }
};

KELO_WIDGET_TEST_MAIN(StyleToastTest)
#include "style_toast_test.moc"
