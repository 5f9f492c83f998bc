// Text the program did not write keeps its direction to itself: a member's name set into a text
// of the program's (his chat bubble, the toast when he leaves, the questions before he is removed
// or loses the speaker's role, his share's title on a tile, even shortened) cannot turn that
// text around with a direction control (an override left open, an embedding, an isolate, a
// stray closing isolate), and a right-to-left name (Arabic, Hebrew) shows its letters right to
// left in its place, the program's text around it reading as it should. The same holds for the meeting's password and
// code from the room services and an update's version, set after a caption.
//
// Each site is fed each name the way the program is, and what it shows is laid out as Qt lays
// out a label (the label's font, the paragraph's direction taken from the text, and left to
// right): the site's own text (what it shows around the plain name "Ann") must come out in its
// logical order, on its side of the name.
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include <functional>
#include <string>
#include <vector>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>

#include "dialogs/nc_updater_widget.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "home/code/nc_meeting_code_widget.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "meeting/bottombar/bar_chat.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/info/second_ticker.h"
#include "meeting/members/member_list_widget.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "meeting/window/meeting_flow.h"
#include "meeting/window/share_view.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_name_widget.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/plain_text.h"
#include "widget_test_support.h"

namespace direction_controls_test {

constexpr uint64_t kMid = 77;
constexpr uint64_t kOwn = 5150;
constexpr uint64_t kMember = 9001;
constexpr uint64_t kOther = 9002;

const QString kReference = QStringLiteral("Ann");

const QChar kRlo(0x202E);
const QChar kRle(0x202B);
const QChar kRli(0x2067);
const QChar kFsi(0x2068);
const QChar kPdi(0x2069);
const QString kArabic = QStringLiteral("محمد 2");
const QString kHebrew = QStringLiteral("שלום");

bool isDirectionControl(QChar c) {
    const ushort u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString withoutControls(QString text) {
    text.remove(QRegularExpression(QStringLiteral("[\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]")));
    return text;
}

bool rightToLeft(QChar c) { return c.direction() == QChar::DirR || c.direction() == QChar::DirAL; }

// What one label of a site shows: its characters and its font; for a rich-text label (the chat
// bubble) also its rich text, which Qt lays out as a document of its own.
struct Shown {
    QString what;
    QString text;
    QFont font;
    QString html;
};

Shown plainLabel(const char* what, const QLabel* label) {
    return {QString::fromLatin1(what), label->text(), label->font(), QString()};
}

Shown richLabel(const char* what, const QLabel* label) {
    QTextDocument document;
    document.setHtml(label->text());
    return {QString::fromLatin1(what), document.toPlainText(), label->font(), label->text()};
}

// The roster: the user, the member of that name (the speaker), and another member. The names
// here hold neither quotes nor backslashes.
std::string rosterJson(const QString& name) {
    auto user = [](uint64_t uid, const QString& n, int speaker) {
        return QStringLiteral(R"({"uid":%1,"dt":4,"mic":1,"camera":1,"role":0,"speaker":%3,"flag":0,)"
                              R"("device":"dev-%1","name":"%2"})")
            .arg(QString::number(uid), n, QString::number(speaker))
            .toStdString();
    };
    return R"({"rescode":0,"creator":1,"start":1700000000000,"locked":0,"avd":1,"code":"777","users":[)" +
           user(kOwn, QStringLiteral("Me"), 0) + "," + user(kMember, name, 1) + "," +
           user(kOther, QStringLiteral("Bea"), 0) + R"(],"rules":[]})";
}

// A meeting with the user, the member of that name (the speaker) and another member.
struct Meeting {
    kelo::test::FakeMeeting fake;
    NCSDKAdapter adapter{&fake, nullptr};

    explicit Meeting(const QString& name) {
        ProtoMyInfo::instance()->setUid(kOwn);
        adapter.joinMeeting(kMid, QString(), true, true, "Me");
        fake.fire(kMid, confkit::MEETING_EVENT_JOIN_RES, rosterJson(name));
    }
};

struct Site {
    const char* name;
    // Feeds the outside text to the site the way the program does; what its labels show.
    std::function<QList<Shown>(const QString&)> show;
};

const std::vector<Site>& sites() {
    static const std::vector<Site> table = {
        {"chat bubble (the sender's name before his line)",
         [](const QString& name) {
             Meeting meeting(name);
             kelo::bottombar::BarServices services;
             services.adapter = &meeting.adapter;
             kelo::bottombar::MeetingChatBubbles bubbles(nullptr);
             kelo::bottombar::BarChat::Widgets widgets;
             widgets.bubbles = &bubbles;
             kelo::bottombar::BarChat chat(services, widgets);
             chat.onImMsg(kMember, QStringLiteral("hello world"));
             QList<Shown> shown;
             for (NCLabel* label : bubbles.widget()->findChildren<NCLabel*>(QStringLiteral("NCChatItemLabel")))
                 shown << richLabel("bubble", label);
             return shown;
         }},
        {"toast (a member left)",
         [](const QString& name) {
             Meeting meeting(name);
             kelo::meetingwindow::MeetingFlow flow(&meeting.adapter, {});
             QWidget window;
             window.resize(800, 600);
             auto* toast = new NCStyleToast(&window, NCStyleToast::Plain);
             QObject::connect(&flow, &kelo::meetingwindow::MeetingFlow::toast, [toast](QString text, int, QString) {
                 toast->setMsgOnAnimation(text, QString(), 5000, false);
             });
             MeetingUser member = meeting.adapter.getMeetingUserInfo(kMember);
             member.uid = kMember;
             flow.onMemberLeaveOffline(member, 102);
             return QList<Shown>{plainLabel("toast", toast->messageLabel())};
         }},
        {"question (remove a member)",
         [](const QString& name) {
             Meeting meeting(name);
             MemberListServices services;
             services.adapter = &meeting.adapter;
             MemberListWidget panel(nullptr, services);
             QList<NCMessageBox*> boxes;
             panel.setDialogPresenter([&](NCMessageBox* box) { boxes << box; });
             panel.onMenuRemoveBtnClick(meeting.adapter.getMeetingUserInfo(kMember));
             QList<Shown> shown;
             for (NCMessageBox* box : boxes) {
                 shown << plainLabel("question", box->contentLabel());
                 delete box;
             }
             return shown;
         }},
        {"question (hand the speaker's role from him to another member)",
         [](const QString& name) {
             Meeting meeting(name);
             MemberListServices services;
             services.adapter = &meeting.adapter;
             MemberListWidget panel(nullptr, services);
             QList<NCMessageBox*> boxes;
             panel.setDialogPresenter([&](NCMessageBox* box) { boxes << box; });
             panel.onMenuSpeakBtnClick(kOther, 1);
             QList<Shown> shown;
             for (NCMessageBox* box : boxes) {
                 shown << plainLabel("question", box->contentLabel());
                 delete box;
             }
             return shown;
         }},
        {"share title on a wide tile",
         [](const QString& name) {
             QWidget tile;
             tile.resize(600, 300);
             auto* bar = new NCNameWidget(&tile);
             bar->setName(kelo::meetingwindow::sharingTitle(name, QStringLiteral("屏幕共享中")));
             return QList<Shown>{plainLabel("name bar", bar->nameLabel())};
         }},
        {"share title on a narrow tile (the name shortened)",
         [](const QString& name) {
             QWidget tile;
             tile.resize(200, 150);
             auto* bar = new NCNameWidget(&tile);
             bar->setName(kelo::meetingwindow::sharingTitle(name, NCNameWidget::tr("title_DesktopScreen_sharing")));
             return QList<Shown>{plainLabel("name bar", bar->nameLabel())};
         }},
        {"network panel: the meeting's password",
         [](const QString& text) {
             kelo::test::FakeMeeting meeting;
             NCSDKAdapter adapter(&meeting, nullptr);
             SecondTicker beat(nullptr, false);
             QWidget window;
             NCMeetingRttWidget strip(&window, &adapter, &beat);
             strip.setMeetingPwd(text);
             return QList<Shown>{plainLabel("password", strip.passwordLabel())};
         }},
        {"share toolbar: the meeting code",
         [](const QString& text) {
             NCScreenFloatingWidget bar;
             bar.setMeetingCode(text);
             return QList<Shown>{plainLabel("code", bar.findChild<NCLabel*>(QStringLiteral("m_pCodeLabel")))};
         }},
        {"meeting code panel: the password",
         [](const QString& text) {
             kelo::test::FakeMeeting meeting;
             NCSDKAdapter adapter(&meeting, nullptr);
             QWidget owner;
             owner.resize(800, 600);
             auto* panel = new NCMeetingCodeWidget(&owner, &adapter);
             panel->setMeetingPwd(text);
             return QList<Shown>{plainLabel("password", panel->passwordLabel())};
         }},
        {"update offer: the version",
         [](const QString& text) {
             NCUpdateContentWidget page;
             NCVersion version;
             version.version = text;
             page.setVersion(version);
             return QList<Shown>{plainLabel("title", page.titleLabel())};
         }},
    };
    return table;
}

// The names: direction controls left open, and right-to-left names.
struct Name {
    const char* row;
    QString text;
};

const std::vector<Name>& names() {
    static const std::vector<Name> table = {
        {"override left open", QString(kRlo) + QStringLiteral("evil")},
        {"override, a long name", QString(kRlo) + QStringLiteral("evil ").repeated(30)},
        {"a stray closing isolate, then an override", QString(kPdi) + kRlo + QStringLiteral("evil")},
        {"embedding left open around a Hebrew name", QString(kRle) + kHebrew},
        {"right-to-left isolate left open", QString(kRli) + QStringLiteral("evil")},
        {"first-strong isolate left open around an Arabic name", QString(kFsi) + kArabic},
        {"Arabic name", kArabic},
        {"Hebrew name", kHebrew},
    };
    return table;
}

// The leading edge of each character of what a label shows, laid out in one line with the
// paragraph's direction given (or taken from the text): a plain text as one layout, a rich text
// as the one paragraph of its document (whose direction, taken from the text, is its first
// letter's, isolates not skipped).
QVector<qreal> leadingEdges(const Shown& shown, Qt::LayoutDirection direction) {
    QTextOption option;
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::NoWrap);
    QVector<qreal> edges;
    if (!shown.html.isEmpty()) {
        QTextDocument document;
        document.setDefaultFont(shown.font);
        document.setDefaultTextOption(option);
        document.setHtml(shown.html);
        document.documentLayout();
        const QTextBlock block = document.firstBlock();
        if (document.blockCount() != 1 || block.text() != shown.text || block.layout()->lineCount() != 1)
            return edges;
        const QTextLine line = block.layout()->lineAt(0);
        for (int i = 0; i < shown.text.size(); ++i)
            edges << line.cursorToX(i, QTextLine::Leading);
        return edges;
    }
    QTextLayout layout(shown.text, shown.font);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(100000);
    layout.endLayout();
    for (int i = 0; i < shown.text.size(); ++i)
        edges << line.cursorToX(i, QTextLine::Leading);
    return edges;
}

// The characters of [from, to) that take room (not a direction control, not a space), in order.
QList<int> visible(const QString& text, int from, int to) {
    QList<int> at;
    for (int i = from; i < to; ++i)
        if (!isDirectionControl(text.at(i)) && !text.at(i).isSpace() && !text.at(i).isLowSurrogate())
            at << i;
    return at;
}

} // namespace direction_controls_test

class DirectionControlsTest : public QObject {
    Q_OBJECT
private slots:
    void outsideTextKeepsItsDirectionToItself_data() {
        QTest::addColumn<int>("site");
        QTest::addColumn<int>("name");
        const auto& sites = direction_controls_test::sites();
        const auto& names = direction_controls_test::names();
        for (std::size_t s = 0; s < sites.size(); ++s)
            for (std::size_t n = 0; n < names.size(); ++n)
                QTest::addRow("%s, %s", sites[s].name, names[n].row) << int(s) << int(n);
    }

    void outsideTextKeepsItsDirectionToItself() {
        using namespace direction_controls_test;
        QFETCH(int, site);
        QFETCH(int, name);
        const Site& at = sites()[std::size_t(site)];
        const QString outside = names()[std::size_t(name)].text;
        const QList<Shown> reference = at.show(kReference);
        const QList<Shown> seen = at.show(outside);
        QCOMPARE(seen.size(), reference.size());
        QVERIFY(!seen.isEmpty());
        for (int i = 0; i < seen.size(); ++i) {
            const QString& ref = reference.at(i).text;
            const QString& text = seen.at(i).text;
            const int refAt = ref.indexOf(kReference);
            QVERIFY2(refAt >= 0, qPrintable(ref));
            // The site's own text: what it shows around the reference name, as far as it is
            // also shown around this name (a shortened name takes part of a separator with it).
            const QString before = ref.left(refAt);
            QString after = ref.mid(refAt + kReference.size());
            while (!after.isEmpty() && !text.endsWith(after))
                after.remove(0, 1);
            QVERIFY2(text.startsWith(before), qPrintable(text));
            QVERIFY2(!visible(after, 0, after.size()).isEmpty() || !before.isEmpty(), qPrintable(text));
            const int nameFrom = before.size();
            const int nameTo = text.size() - after.size();
            const QString shownName = text.mid(nameFrom, nameTo - nameFrom);
            // The name's own characters are all there, unless shortened.
            if (!shownName.contains(QChar(0x2026)))
                QCOMPARE(withoutControls(shownName), withoutControls(outside));
            for (Qt::LayoutDirection direction : {Qt::LayoutDirectionAuto, Qt::LeftToRight}) {
                const QString why = QStringLiteral("%1 (%2): \"%3\"")
                                        .arg(seen.at(i).what, direction == Qt::LeftToRight ? "left to right" : "auto",
                                             text);
                const QVector<qreal> x = leadingEdges(seen.at(i), direction);
                QVERIFY2(x.size() == text.size(), qPrintable(why));
                const QList<int> own = visible(text, 0, nameFrom) + visible(text, nameTo, text.size());
                const QList<int> letters = visible(text, nameFrom, nameTo);
                // The site's own text reads left to right in its logical order ...
                for (int k = 1; k < own.size(); ++k)
                    QVERIFY2(x[own[k - 1]] < x[own[k]], qPrintable(why));
                // ... with the name in its place: after the text before it, before the text after
                // it (a right-to-left letter's leading edge is its right one: it may touch).
                for (int l : letters) {
                    for (int o : visible(text, 0, nameFrom))
                        QVERIFY2(x[o] < x[l], qPrintable(why));
                    for (int o : visible(text, nameTo, text.size()))
                        QVERIFY2(x[l] <= x[o], qPrintable(why));
                }
                // A right-to-left name reads right to left.
                for (int k = 1; k < letters.size(); ++k) {
                    const QChar a = text.at(letters[k - 1]);
                    const QChar b = text.at(letters[k]);
                    if (rightToLeft(a) && rightToLeft(b) && letters[k] == letters[k - 1] + 1)
                        QVERIFY2(x[letters[k - 1]] > x[letters[k]], qPrintable(why));
                }
            }
        }
    }

    // The helpers themselves: isolated() wraps only what can reorder the text around it and keeps
    // every character but a closing isolate that closes nothing; closedDirections() closes what a
    // cut text left open, innermost first.
    void isolateAndClose_data() {
        using namespace direction_controls_test;
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("isolated");
        QTest::addColumn<QString>("closed");
        const QChar pdf(0x202C);
        QTest::newRow("plain") << QStringLiteral("Ann 2") << QStringLiteral("Ann 2") << QStringLiteral("Ann 2");
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("override") << QString(kRlo) + "x" << QString(kFsi) + kRlo + "x" + kPdi
                                  << QString(kRlo) + "x" + pdf;
        QTest::newRow("Hebrew") << kHebrew << QString(kFsi) + kHebrew + kPdi << kHebrew;
        QTest::newRow("stray closing isolate dropped, a matched one kept")
            << QString(kPdi) + kRli + "x" + kPdi + kRlo << QString(kFsi) + kRli + "x" + kPdi + kRlo + kPdi
            << QString(kPdi) + kRli + "x" + kPdi + kRlo + pdf;
        QTest::newRow("override inside an isolate, both open")
            << QString(kFsi) + kRlo + "x" << QString(kFsi) + kFsi + kRlo + "x" + kPdi + kPdi
            << QString(kFsi) + kRlo + "x" + pdf + kPdi;
        QTest::newRow("a line break: each paragraph isolated, nothing left open after one")
            << QString(kRlo) + "a\n" + kRlo + "b" << QString(kFsi) + kRlo + "a" + kPdi + "\n" + kFsi + kRlo + "b" + kPdi
            << QString(kRlo) + "a\n" + kRlo + "b" + pdf;
    }

    void isolateAndClose() {
        QFETCH(QString, text);
        QFETCH(QString, isolated);
        QFETCH(QString, closed);
        QCOMPARE(kelo::plaintext::isolated(text), isolated);
        QCOMPARE(kelo::plaintext::closedDirections(text), closed);
        // Closing what an isolated text leaves open adds nothing.
        QCOMPARE(kelo::plaintext::closedDirections(isolated), isolated);
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(DirectionControlsTest)
#include "direction_controls_test.moc"
