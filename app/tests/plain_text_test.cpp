// Text the program did not write shows as written, never as markup: members' names on the
// tiles' name bars (the share title too), in toasts and questions, the meeting's name and
// password from the room services, the own name and account from the account service, the
// meeting rooms' names, an update's version and the system's device names. Each site is fed a
// text that Qt would otherwise take for rich text and must show exactly its characters.
#include <QTextDocument>
#include <QtTest>

#include <functional>
#include <vector>

#include <support/fake_meeting.h>

#include "dialogs/nc_updater_tool.h"
#include "dialogs/nc_updater_widget.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "home/code/nc_meeting_code_widget.h"
#include "home/pages/nc_home_widgets.h"
#include "home/pages/nc_person_center_widget.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "media/settings/c_media_setting_widget.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/info/second_ticker.h"
#include "meeting/window/share_view.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_message_box.h"
#include "shell/widgets/nc_name_widget.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/plain_text.h"
#include "shell/widgets/tip_widget.h"
#include "widget_test_support.h"

namespace plain_text_test {

// Bold, an image Qt would try to load by its path, and an entity.
const QString kMarkup = QStringLiteral("<b>x</b><img src=\"/nonexistent.png\">&amp;");

QString rendered(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// What a label shows: its text when Qt takes it for plain text, else the text of the document
// Qt renders from it.
QString shownText(const QLabel* label) {
    const Qt::TextFormat format = label->textFormat();
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? rendered(label->text()) : label->text();
}

// What a tooltip shows: Qt's tooltip takes a text that might be rich text for rich text.
QString shownToolTip(const QString& tip) { return Qt::mightBeRichText(tip) ? rendered(tip) : tip; }

// One thing a site shows: the characters on screen, the characters the program meant to show
// there, and whether those hold the whole outside text (a shortened label holds its start).
struct Seen {
    QString what;
    QString shown;
    QString meant;
    bool whole = true;
};

Seen label(const char* what, const QLabel* l, bool whole = true) {
    return {QString::fromLatin1(what), shownText(l), l->text(), whole};
}

// A tooltip is meant to show the outside text itself.
Seen toolTip(const char* what, const QWidget* w, const QString& text) {
    return {QString::fromLatin1(what), shownToolTip(w->toolTip()), text, true};
}

std::vector<MediaDeviceItem> oneDevice(const QString& name) {
    MediaDeviceItem d;
    d.index = 0;
    d.name = name.toUtf8().toStdString();
    d.id = "id-0";
    return {d};
}

struct Site {
    const char* name;
    // Feeds the text to the site the way the program does and reads back what it shows.
    std::function<QList<Seen>(const QString&)> show;
};

const std::vector<Site>& sites() {
    static const std::vector<Site> table = {
        {"tile name bar, wide tile",
         [](const QString& name) {
             QWidget tile;
             tile.resize(600, 300);
             auto* bar = new NCNameWidget(&tile);
             bar->setName(name);
             return QList<Seen>{label("label", bar->nameLabel())};
         }},
        {"tile name bar, narrow tile (shortened, whole name as tooltip)",
         [](const QString& name) {
             QWidget tile;
             tile.resize(200, 150);
             auto* bar = new NCNameWidget(&tile);
             bar->setName(name);
             return QList<Seen>{label("label", bar->nameLabel(), false),
                                toolTip("tooltip", bar->nameLabel(), name)};
         }},
        {"share title on a tile (\"%1-sharing\")",
         [](const QString& name) {
             QWidget tile;
             tile.resize(600, 300);
             auto* bar = new NCNameWidget(&tile);
             bar->setName(kelo::meetingwindow::sharingTitle(name, QStringLiteral("sharing")));
             return QList<Seen>{label("label", bar->nameLabel())};
         }},
        {"toast (a member left)",
         [](const QString& name) {
             QWidget window;
             window.resize(800, 600);
             auto* toast = new NCStyleToast(&window, NCStyleToast::Plain);
             toast->setMsgOnAnimation(QStringLiteral("【%1】退出会议").arg(name), QString(), 5000, false);
             return QList<Seen>{label("message", toast->messageLabel())};
         }},
        {"question (remove a member, change the speaker)",
         [](const QString& name) {
             NCMessageBox* box = NCMessageBox::createMessageBox(
                 nullptr, QStringLiteral("确认要移除【%1】？").arg(name), QStringLiteral("移除"),
                 QStringLiteral("取消"), QStringLiteral("提示"));
             const QList<Seen> seen{label("content", box->contentLabel())};
             delete box;
             return seen;
         }},
        {"three-button question",
         [](const QString& text) {
             MyMessageBox* box = MyMessageBox::createMessageBox(nullptr, text, QStringLiteral("a"), QStringLiteral("b"),
                                                                QStringLiteral("c"), QStringLiteral("t"));
             const QList<Seen> seen{label("message", box->messageLabel())};
             delete box;
             return seen;
         }},
        {"network panel: the meeting's name and password",
         [](const QString& text) {
             kelo::test::FakeMeeting meeting;
             NCSDKAdapter adapter(&meeting, nullptr);
             SecondTicker beat(nullptr, false);
             QWidget window;
             NCMeetingRttWidget strip(&window, &adapter, &beat);
             strip.setMeetingName(text);
             strip.setMeetingPwd(text);
             return QList<Seen>{label("name", strip.nameLabel()), label("password", strip.passwordLabel())};
         }},
        {"share toolbar: the meeting code from the room service",
         [](const QString& text) {
             NCScreenFloatingWidget bar;
             bar.setMeetingCode(text);
             return QList<Seen>{label("code", bar.findChild<NCLabel*>(QStringLiteral("m_pCodeLabel")))};
         }},
        {"meeting code panel: the password",
         [](const QString& text) {
             kelo::test::FakeMeeting meeting;
             NCSDKAdapter adapter(&meeting, nullptr);
             QWidget owner;
             owner.resize(800, 600);
             auto* panel = new NCMeetingCodeWidget(&owner, &adapter);
             panel->setMeetingPwd(text);
             return QList<Seen>{label("password", panel->passwordLabel())};
         }},
        {"person centre: the own name and account from the account service",
         [](const QString& text) {
             kelo::test::FakeMeeting meeting;
             NCSDKAdapter adapter(&meeting, nullptr);
             NCPersonCenterWidget panel(nullptr, nullptr, &adapter);
             panel.onSetNickName(text);
             panel.setAccount(text);
             return QList<Seen>{label("name", panel.nameLabel(), false),
                                label("account", panel.accountValue(), false),
                                toolTip("account tooltip", panel.accountValue(), text)};
         }},
        {"meeting room list: the room's name",
         [](const QString& text) {
             NCAliasMeetingList row;
             row.setInfo(text, QStringLiteral("880000001"));
             return QList<Seen>{label("name", row.nameLabel())};
         }},
        {"update offer: the version from the update service",
         [](const QString& text) {
             NCUpdateContentWidget page;
             NCVersion version;
             version.version = text;
             page.setVersion(version);
             return QList<Seen>{label("title", page.titleLabel())};
         }},
        {"device list: the system's device name",
         [](const QString& text) {
             CMediaSettingWidget panel(CMediaSettingWidget::Audio);
             panel.setRuleAndAdmin(0, false);
             panel.updateData(oneDevice(text), {}, false);
             return QList<Seen>{toolTip("tooltip", CMediaSettingWidget::rowButton(panel.defaultList(), 0), text)};
         }},
    };
    return table;
}

} // namespace plain_text_test

class PlainTextTest : public QObject {
    Q_OBJECT
private slots:
    void outsideTextShownAsWritten_data() {
        QTest::addColumn<int>("site");
        const auto& sites = plain_text_test::sites();
        for (std::size_t i = 0; i < sites.size(); ++i) {
            QTest::newRow(sites[i].name) << int(i);
        }
    }

    void outsideTextShownAsWritten() {
        QFETCH(int, site);
        const QString markup = plain_text_test::kMarkup;
        const QList<plain_text_test::Seen> seen = plain_text_test::sites()[std::size_t(site)].show(markup);
        QVERIFY(!seen.isEmpty());
        for (const plain_text_test::Seen& s : seen) {
            const QString why = s.what + QStringLiteral(": shown \"") + s.shown + QStringLiteral("\", meant \"") +
                                s.meant + QLatin1Char('"');
            QVERIFY2(s.shown == s.meant, qPrintable(why));
            if (s.whole) {
                QVERIFY2(s.meant.contains(markup), qPrintable(why));
            } else {
                // Shortened: the start of the text, as written.
                QVERIFY2(s.meant.startsWith(markup.left(4)), qPrintable(why));
            }
        }
    }

    // The tooltip helper: markup comes back as a paragraph showing the text as written, line
    // breaks and runs of spaces kept; other text, the empty text included, is left as it is.
    void toolTipHelper_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("plain name") << QStringLiteral("Kelo Member") << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("a lone angle bracket") << QStringLiteral("a < b") << true;
        QTest::newRow("markup") << plain_text_test::kMarkup << false;
        QTest::newRow("markup, spaces and a line break") << QStringLiteral("<i>a</i>  b\nc") << false;
    }

    void toolTipHelper() {
        QFETCH(QString, text);
        QFETCH(bool, unchanged);
        const QString tip = kelo::plaintext::toolTip(text);
        if (unchanged) {
            QCOMPARE(tip, text);
        }
        QCOMPARE(plain_text_test::shownToolTip(tip), text);
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(PlainTextTest)
#include "plain_text_test.moc"
