// Settings round trips, last-run values, build configuration, secrets kept out of config.ini,
// the device id and the folders, all under a temporary HOME.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <secretstore/secret_store.h>
#include <support/manual_clock.h>

#include "shell/config/nc_config.h"
#include "shell/widgets/app_setup.h"
#include "widget_test_support.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives a null string, so it looks like an empty one: a contains()
// check on it fails, and a negated one holds.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Two calls with the same dir act as two runs of the program by one user: both the settings in
// dir/config and the secrets in dir/secrets carry over. Destroying the returned object is the
// normal exit of a run, so tests end a run by a closing scope or by reset() before they open the
// next one.
std::unique_ptr<NCConfig> openConfig(const QString& dir, const QString& buildConfig = ":/config.json") {
    return std::make_unique<NCConfig>(dir + "/config/config.ini", buildConfig,
                                      secretstore::createFileStore((dir + "/secrets").toStdString()));
}

} // namespace

// Most slots work in a QTemporaryDir of their own. versionFlags, deviceId, folders and the
// kelo_config.ini rows of linkedSettingsFileIsSetAside use the paths NCPathManager and NCConfig
// give under the test's HOME, so what one of them leaves there is still present for the next.
class ConfigTest : public QObject {
    Q_OBJECT
private slots:
    // Follows one run from a folder without settings to its normal end. A fresh file must read as
    // a normal last exit, otherwise the very first start would look like the one after a crash.
    void firstStartAndNormalExit() {
        QTemporaryDir dir;
        const QString ini = dir.path() + "/config/config.ini";
        {
            // The scope is the run: its closing brace destroys the configuration, which turns
            // ExitNormally from false to true in the file read below.
            auto config = openConfig(dir.path());
            QVERIFY(config->getLastExitNormally());
            QCOMPARE(config->getLastHeartbeatTime(), 0);
            QVERIFY(config->getLastUserId().isNull());
            QVERIFY(config->getLastMeetingCode().isEmpty());
            // The mark is written on a thread of its own.
            QTRY_VERIFY_WITH_TIMEOUT(readText(ini).contains("ExitNormally=false"), 20000);
            // Set so that the normal exit has something to clear: the file must hold an empty
            // LastMeetingCode afterwards, while killedRunIsSeenByTheNext shows the code surviving
            // a run that was cut short.
            config->setLastMeetingCode("123456789");
        }
        const QString text = readText(ini);
        QVERIFY(text.contains("ExitNormally=true"));
        // Only white space may stand between the equals sign and the line end, so a code left
        // behind, such as 123456789, does not match.
        QVERIFY(text.contains(QRegularExpression("LastMeetingCode=\\s*\\n")));
    }

    void killedRunIsSeenByTheNext() {
        // The clock is set up before the configuration so that the heartbeat gets a known time and
        // can be compared exactly below.
        kelo::test::ManualClock clock;
        QTemporaryDir dir;
        QTemporaryDir after;
        {
            auto config = openConfig(dir.path());
            config->setUserId("1234567890123");
            config->setLastHeartbeatTime();
            config->setLastMeetingCode("987654321");
            // The file as a crash at this moment leaves it.
            QDir().mkpath(after.path() + "/config");
            // The copy has to be made while config still lives, because its destructor marks the
            // exit as normal and clears the meeting code. It also demands that the values set
            // above are already on disk when their setters return. It goes to a second folder
            // since the end of this scope rewrites the first.
            QVERIFY(QFile::copy(dir.path() + "/config/config.ini", after.path() + "/config/config.ini"));
        }
        // Only the settings file was copied, so this run starts with an empty secret store.
        auto next = openConfig(after.path());
        QVERIFY(!next->getLastExitNormally());
        // The clock counts in milliseconds and the heartbeat is kept in whole seconds, hence the
        // division by 1000.
        QCOMPARE(next->getLastHeartbeatTime(), qint64(kelo::test::ManualClock::kDefaultWallMs / 1000));
        QCOMPARE(next->getLastMeetingCode(), QStringLiteral("987654321"));
        QCOMPARE(next->getLastUserId(), QStringLiteral("1234567890123"));
        // The last-run values stay fixed while the keys change.
        next->setLastMeetingCode("111");
        next->setUserId("2");
        // The getLast values describe the previous run and are taken once at start. If they
        // followed the keys, a new meeting code such as 111 would hide the one the killed run
        // left.
        QCOMPARE(next->getLastMeetingCode(), QStringLiteral("987654321"));
        QCOMPARE(next->getLastUserId(), QStringLiteral("1234567890123"));
    }

    // Each value is written by one run and read by a second one, so it has to pass through the
    // file and not just through memory.
    void keysRoundTrip() {
        QTemporaryDir dir;
        {
            auto config = openConfig(dir.path());
            // Defaults of a fresh file.
            QVERIFY(!config->getIsAutoLogin());
            QCOMPARE(config->getLastAuthType(), 0);
            QVERIFY(config->getIsFirstRun());
            QVERIFY(!config->getRecording());
            QVERIFY(!config->getNeedTipReturnMeeting());
            QVERIFY(!config->getLastMeetingPwdNeed());
            QCOMPARE(config->getLastRecordingMid(), 0ULL);
            // A tip counts as new until closeNewFunTip() is called for its name, so an absent key
            // means true.
            QVERIFY(config->getNewFunTip("share"));

            config->setUserId("42");
            // Text outside ASCII, here and in the recording path, comes back only if the file is
            // written and read with the same encoding.
            config->setUserName(QStringLiteral("张三 Zhang"));
            config->setCellphone("13800000000");
            config->setIsAutoLogin(true);
            config->setLastAuthType(2);
            config->setRecordFilePath(QStringLiteral("/home/用户/录像"));
            config->setRecording(true);
            config->setNeedTipReturnMeeting(true);
            config->setLastMeetingPwdNeed(true);
            // This is 2^64 - 1, the largest unsigned 64-bit value: a detour through a signed
            // integer or a double would change it.
            config->setLastRecordingMid(18446744073709551615ULL);
            config->setLastRecordingPath("/tmp/rec");
            config->closeNewFunTip("share");
        }
        auto config = openConfig(dir.path());
        QCOMPARE(config->getUserId(), QStringLiteral("42"));
        QCOMPARE(config->getUserName(), QStringLiteral("张三 Zhang"));
        QCOMPARE(config->getCellphone(), QStringLiteral("13800000000"));
        QVERIFY(config->getIsAutoLogin());
        QCOMPARE(config->getLastAuthType(), 2);
        QCOMPARE(config->getRecordFilePath(), QStringLiteral("/home/用户/录像"));
        QVERIFY(config->getRecording());
        QVERIFY(config->getNeedTipReturnMeeting());
        QVERIFY(config->getLastMeetingPwdNeed());
        QCOMPARE(config->getLastRecordingMid(), 18446744073709551615ULL);
        QCOMPARE(config->getLastRecordingPath(), QStringLiteral("/tmp/rec"));
        QVERIFY(!config->getNewFunTip("share"));
        // Closing the tip for "share" must not close the others: "record" was never closed and is
        // still new.
        QVERIFY(config->getNewFunTip("record"));
        // The key is the program's version, then NewFunTip, then the tip's name, so a closed tip
        // is remembered for version 3.6.5 alone.
        QVERIFY(readText(dir.path() + "/config/config.ini").contains("3.6.5NewFunTipshare=false"));
    }

    // One mark per folder, the newest piece path of it; kept across runs until forgotten; a
    // list in the file longer than the bound is cut to its newest marks.
    void unjoinedRecordingMarks() {
        QTemporaryDir dir;
        // The comma and space in the folder name are there on purpose: an INI list separates its
        // entries with commas, so an unquoted path would come back as two entries.
        const QString a = QStringLiteral("/home/用户/录像/kelo_会议号_1, 2/双击转换录制文件_01.kelodata");
        const QString a2 = QStringLiteral("/home/用户/录像/kelo_会议号_1, 2/双击转换录制文件_02.kelodata");
        const QString b = QStringLiteral("/rec/b/双击转换录制文件_01.kelodata");
        {
            auto config = openConfig(dir.path());
            QVERIFY(config->getUnjoinedRecordings().isEmpty());
            config->markUnjoinedRecording(a);
            config->markUnjoinedRecording(b);
            config->markUnjoinedRecording(a2);
            // Marking a2 drops a, which lies in the same folder, and puts the new mark last: the
            // list goes from (a) to (a, b) to (b, a2). The order is oldest to newest, which the
            // bound below relies on.
            QCOMPARE(config->getUnjoinedRecordings(), (QStringList{b, a2}));
        }
        {
            auto config = openConfig(dir.path());
            QCOMPARE(config->getUnjoinedRecordings(), (QStringList{b, a2}));
            // Marks are set by the path of a piece but forgotten by its folder. The result tells
            // whether a mark was found.
            QVERIFY(config->forgetUnjoinedRecording(QStringLiteral("/home/用户/录像/kelo_会议号_1, 2")));
            // /rec is merely the parent of the marked folder /rec/b: the folder must match as a
            // whole, not as the beginning of a path.
            QVERIFY(!config->forgetUnjoinedRecording(QStringLiteral("/rec")));
            QCOMPARE(config->getUnjoinedRecordings(), QStringList{b});
            QVERIFY(config->forgetUnjoinedRecording(QStringLiteral("/rec/b")));
            QVERIFY(config->getUnjoinedRecordings().isEmpty());
            // Forgetting the last mark takes the key out of the file and leaves no empty list
            // behind.
            QVERIFY(!readText(dir.path() + "/config/config.ini").contains("UnjoinedRecordings"));
        }
        // Eight entries more than the bound, each in a folder of its own so that none replaces
        // another.
        QStringList many;
        for (int i = 0; i < NCConfig::kMaxUnjoinedRecordings + 8; ++i)
            many << QStringLiteral("/rec/%1/双击转换录制文件_01.kelodata").arg(i);
        {
            // The list is written past NCConfig, which would itself keep to the bound. The codec
            // has to be UTF-8 for the names to be read back, and the scope makes QSettings write
            // the file before the configuration opens it.
            QSettings settings(dir.path() + "/config/config.ini", QSettings::IniFormat);
            settings.setIniCodec("UTF-8");
            settings.setValue("UnjoinedRecordings", many);
        }
        auto config = openConfig(dir.path());
        // The first eight entries are the oldest, so cutting to the bound leaves those from index
        // 8 on.
        QCOMPARE(config->getUnjoinedRecordings(), many.mid(8));
        // The list is full and /rec/b is not among the numbered folders, so the new mark must push
        // out the oldest one: the size stays at the bound and b comes last.
        config->markUnjoinedRecording(b);
        QCOMPARE(config->getUnjoinedRecordings().size(), NCConfig::kMaxUnjoinedRecordings);
        QCOMPARE(config->getUnjoinedRecordings().last(), b);
    }

    // Goes through the shipped build configuration, a missing one, one with unusable values and
    // one that is not JSON. Each configuration is reset before the next is opened, since they
    // share one settings file.
    void buildConfiguration() {
        QTemporaryDir dir;
        auto shipped = openConfig(dir.path());
        QCOMPARE(shipped->getVersion(), QStringLiteral("3.6.5"));
        QCOMPARE(shipped->getBuildCode(), QStringLiteral("202009111"));
        QVERIFY(!shipped->isReleaseEnv());
        QCOMPARE(shipped->getOs(), QStringLiteral("0"));
        shipped.reset();

        // Without a build configuration the built-in values apply: version 3.0.0, build code
        // 20190318 and not the release environment.
        auto missing = openConfig(dir.path(), dir.path() + "/no-config.json");
        QCOMPARE(missing->getVersion(), QStringLiteral("3.0.0"));
        QCOMPARE(missing->getBuildCode(), QStringLiteral("20190318"));
        QVERIFY(!missing->isReleaseEnv());
        missing.reset();

        const QString custom = dir.path() + "/config.json";
        QFile file(custom);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each key falls back by itself: the empty version and the build code that is a number and
        // not a string give the built-in values, while the valid env of "1" is still taken.
        file.write(R"({"version": "", "env": "1", "build_code": 7})");
        file.close();
        auto partial = openConfig(dir.path(), custom);
        QCOMPARE(partial->getVersion(), QStringLiteral("3.0.0"));
        QCOMPARE(partial->getBuildCode(), QStringLiteral("20190318"));
        QVERIFY(partial->isReleaseEnv());
        partial.reset();

        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not json at all {");
        file.close();
        auto garbage = openConfig(dir.path(), custom);
        QCOMPARE(garbage->getVersion(), QStringLiteral("3.0.0"));
    }

    void secretsStayOutOfTheSettingsFile() {
        QTemporaryDir dir;
        // Letters outside ASCII and the control character U+0001 must survive the secret store
        // unchanged.
        const QString password = QStringLiteral("pässwörd密码\u0001x");
        const QString cookie = QStringLiteral("SESSION=c0ffee-cookie-value");
        {
            auto config = openConfig(dir.path());
            config->setPassWord(password);
            config->setUserCookie(cookie);
        }
        auto config = openConfig(dir.path());
        QCOMPARE(config->getPassWord(), password);
        QCOMPARE(config->getUserCookie(), cookie);
        const QString ini = readText(dir.path() + "/config/config.ini");
        // Both a part of the cookie's value and the names of the keys are looked for, so that not
        // even an empty entry in the settings file goes unnoticed.
        QVERIFY(!ini.contains("c0ffee"));
        QVERIFY(!ini.contains("passWord"));
        QVERIFY(!ini.contains("userCookie"));
        // Setting an empty string is the way to clear a secret: it has to read back as empty
        // afterwards.
        config->setPassWord("");
        config->setUserCookie("");
        QVERIFY(config->getPassWord().isEmpty());
        QVERIFY(config->getUserCookie().isEmpty());

        // A secret a settings file carries from elsewhere is dropped at start.
        config.reset();
        // The configuration has to be gone before the lines are added, since a living one could
        // write its own state over them.
        QFile iniFile(dir.path() + "/config/config.ini");
        QVERIFY(iniFile.open(QIODevice::Append));
        iniFile.write("passWord=plain\nuserCookie=plain\n");
        iniFile.close();
        config = openConfig(dir.path());
        // Polled and not read once, because what a start writes may reach the file only after the
        // constructor has returned, as with the exit mark in firstStartAndNormalExit.
        QTRY_VERIFY_WITH_TIMEOUT(!readText(dir.path() + "/config/config.ini").contains("plain"), 20000);
    }

    // A settings file that cannot be read as one is kept aside under another name, and the
    // settings start afresh without blocking, filling the memory or writing over it.
    void unusableSettingsFileIsMovedAside_data() {
        // The kind picks the branch in the test below that puts the matching object at the path of
        // config.ini.
        QTest::addColumn<QString>("kind");
        QTest::newRow("binary garbage") << "binary";
        QTest::newRow("not UTF-8") << "latin1";
        QTest::newRow("too large") << "huge";
        QTest::newRow("folder") << "folder";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a device") << "device";
        QTest::newRow("link to nothing") << "dangling";
    }
    void unusableSettingsFileIsMovedAside() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString ini = dir.path() + "/config/config.ini";
        const QByteArray native = QFile::encodeName(ini);
        QVERIFY(QDir().mkpath(dir.path() + "/config"));
        QByteArray content;
        if (kind == "binary") {
            // The length is given because the text holds a zero byte, at which a plain C string
            // would end. With the 4096 bytes behind it, the file has 4113 bytes.
            content = QByteArray("userName=a\n\0\x01\xff\xfe[x\n", 17) + QByteArray(4096, '\x9c');
        } else if (kind == "latin1") {
            // The byte 0xfc is a letter in Latin-1 but never occurs in valid UTF-8. Apart from it
            // the file is a well-formed INI file.
            content = "[General]\nuserName=J\xfcrgen\n";
        } else if (kind == "huge") {
            // 2 << 20 is 2097152, so the key alone is 2 MiB long. The syntax is in order: the size
            // is what makes this file unusable.
            content = "[General]\n" + QByteArray(2 << 20, 'k') + "=v\n";
        }
        // Content stays empty for the kinds that are not regular files, so this test also leads
        // those to the branches below.
        if (!content.isEmpty()) {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(ini));
        } else if (kind == "fifo") {
            // Opening a FIFO for reading waits until somebody opens it for writing, which nobody
            // does here: a start that simply opened the file would hang.
            QVERIFY(::mkfifo(native.constData(), 0600) == 0);
        } else if (kind == "device") {
            // /dev/zero has no end, so reading it to the end would fill the memory.
            QVERIFY(QFile::link("/dev/zero", ini));
        } else if (kind == "dangling") {
            // Opening such a link for writing creates the file it names. The check for
            // elsewhere.ini further down shows that this did not happen.
            QVERIFY(QFile::link(dir.path() + "/elsewhere.ini", ini));
        }
        struct stat before {};
        // lstat() describes a link itself and not what it leads to, which is what has to be
        // compared with the object set aside.
        QVERIFY(::lstat(native.constData(), &before) == 0);

        {
            auto config = openConfig(dir.path());
            config->setUserName("someone");
        }
        // The settings work on a fresh file of the user's alone.
        const QString written = readText(ini);
        QVERIFY2(written.contains("userName=someone"), qPrintable(written));
        struct stat now {};
        QVERIFY(::lstat(native.constData(), &now) == 0);
        QVERIFY(S_ISREG(now.st_mode));
        // The mask 07777 keeps the permission bits along with the set-id and sticky bits, and
        // leaves out the file type.
        QCOMPARE(now.st_mode & 07777, mode_t(0600));
        // What was there is kept as it was.
        struct stat aside {};
        QVERIFY(::lstat(QFile::encodeName(ini + ".unreadable").constData(), &aside) == 0);
        // Comparing the type bits shows that the object itself was moved: a link is still a link
        // and a FIFO still a FIFO, not a regular file with a copy of the content.
        QCOMPARE(aside.st_mode & S_IFMT, before.st_mode & S_IFMT);
        if (!content.isEmpty()) {
            QFile kept(ini + ".unreadable");
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QVERIFY(kept.readAll() == content);
        }
        QVERIFY(!QFile::exists(dir.path() + "/elsewhere.ini"));

        // A second unusable file does not replace the first one kept.
        QFile::remove(ini);
        // The fresh settings file has just been removed to make room: a folder at its place is
        // unusable whatever the kind of this row.
        QVERIFY(QDir().mkdir(ini));
        openConfig(dir.path()).reset();
        // With the name .unreadable taken, the next one kept gets the number 1 behind it.
        QVERIFY(QFileInfo(ini + ".unreadable.1").isDir());
        // The second object is always a folder, so the first name may hold a folder only if the
        // first object was one too. Anything else would mean it had been replaced.
        QCOMPARE(QFileInfo(ini + ".unreadable").isDir(), kind == "folder");
    }

    // A settings file that is a symbolic link, or a second name of another file (a hard link), is
    // set aside as it is, whatever it leads to: the other file is neither narrowed, nor read as
    // settings, nor written, and the settings go on in a fresh file.
    void linkedSettingsFileIsSetAside_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("hard");
        // Both settings files go through the same cases: config.ini with the user's settings, and
        // kelo_config.ini with the device id. With four symbolic and three hard links for each,
        // there are 14 rows.
        for (const char* file : {"config.ini", "kelo_config.ini"}) {
            for (const char* target : {"ini", "not ini", "nothing", "another owner's"}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, link to %2").arg(file, target))) << file << target
                                                                                             << false;
            }
            // There is no row for "nothing" here, since a hard link needs an existing file.
            for (const char* target : {"ini", "not ini", "another owner's"}) {
                QTest::newRow(qPrintable(QStringLiteral("%1, second name of %2").arg(file, target)))
                    << file << target << true;
            }
        }
    }
    void linkedSettingsFileIsSetAside() {
        QFETCH(QString, file);
        QFETCH(QString, target);
        QFETCH(bool, hard);
        QTemporaryDir dir;
        // The device id's file has a fixed place under the test's HOME, while config.ini lies in
        // this row's own folder. The flag also picks which interface is tested: getUuid() or an
        // NCConfig object.
        const bool device = file == "kelo_config.ini";
        const QString ini = device ? NCPathManager::getUserConfigPath() + "/" + file : dir.path() + "/config/" + file;
        QVERIFY(QDir().mkpath(QFileInfo(ini).path()));
        // Rows for the device id share one folder, so the files of the row before have to go, or
        // this link would be kept under a numbered name and not as .unreadable. QDir::System is
        // needed to list links that lead nowhere.
        for (const QString& left : QDir(QFileInfo(ini).path()).entryList({file + "*"}, QDir::AllEntries | QDir::System)) {
            QVERIFY(QFile::remove(QFileInfo(ini).path() + "/" + left));
        }
        const QString elsewhere = dir.path() + "/elsewhere";
        QByteArray content;
        mode_t mode = 0644;
        if (target == "ini" || target == "another owner's") {
            // Valid for either file on purpose: if the link were followed, the user name "kept" or
            // the id 0123 would turn up in the settings.
            content = "[General]\nuserName=kept\nUSER_UUID=0123\n";
        } else if (target == "not ini") {
            content = "root:x:0:0:root:/root:/bin/bash\n[not ini\n";
            // Like 0644 above, this mode is wider than 0600, so narrowing the target would show in
            // the comparison below.
            mode = 0755;
        }
        if (!content.isEmpty()) {
            QFile made(elsewhere);
            QVERIFY(made.open(QIODevice::WriteOnly));
            made.write(content);
            made.close();
            QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), mode) == 0);
        }
        // Only root may give a file away. For any other user the row runs with a file of their
        // own, just like the "ini" one.
        if (target == "another owner's" && ::geteuid() == 0) {
            // Run as root, the program could narrow and rewrite any file: this one is nobody's.
            QVERIFY(::chown(QFile::encodeName(elsewhere).constData(), 65534, 65534) == 0);
        }
        if (hard) {
            QVERIFY(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(ini).constData()) == 0);
        } else {
            QVERIFY(QFile::link(elsewhere, ini));
        }
        struct stat before {};
        // Kept from before the start, both to compare the target with afterwards and to know the
        // inode of the hard link. Only the "nothing" rows have no target.
        const bool targetExists = ::stat(QFile::encodeName(elsewhere).constData(), &before) == 0;
        QCOMPARE(targetExists, !content.isEmpty());

        QString id;
        if (device) {
            // A new id has to be made: neither an empty one nor the 0123 of the linked file may
            // come back.
            id = NCConfig::getUuid();
            QVERIFY(!id.isEmpty());
            QVERIFY(id != "0123");
        } else {
            auto config = openConfig(dir.path());
            // The name "kept" in the linked file must not have been read.
            QVERIFY(config->getUserName().isEmpty());
            config->setUserName("someone");
        }
        // What the link led to is as it was.
        if (targetExists) {
            QFile kept(elsewhere);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), content);
            struct stat after {};
            QVERIFY(::stat(QFile::encodeName(elsewhere).constData(), &after) == 0);
            QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
            QCOMPARE(after.st_uid, before.st_uid);
        } else {
            // Writing through a link that leads nowhere would have created this file.
            QVERIFY(!QFileInfo::exists(elsewhere));
        }
        // The link itself is kept aside, still leading there.
        if (hard) {
            // A hard link has no target to ask for. The same inode on the same device proves that
            // the kept name is still the very same file, where a copy would have an inode of its
            // own.
            struct stat aside {};
            QVERIFY(::lstat(QFile::encodeName(ini + ".unreadable").constData(), &aside) == 0);
            QCOMPARE(aside.st_ino, before.st_ino);
            QCOMPARE(aside.st_dev, before.st_dev);
        } else {
            QCOMPARE(QFileInfo(ini + ".unreadable").symLinkTarget(), QFileInfo(elsewhere).absoluteFilePath());
        }
        // The settings live on in a regular file of the user's alone.
        struct stat now {};
        QVERIFY(::lstat(QFile::encodeName(ini).constData(), &now) == 0);
        QVERIFY(S_ISREG(now.st_mode));
        QCOMPARE(now.st_mode & 07777, mode_t(0600));
        const QString written = readText(ini);
        QVERIFY2(written.contains(device ? "USER_UUID=" : "userName=someone"), qPrintable(written));
        if (device) {
            // The id came from the fresh file's run, and a second call has to find it again and
            // not make another.
            QCOMPARE(NCConfig::getUuid(), id);
        }
    }

    // A folder of the program's that is a symbolic link is used where it leads; the folder
    // there keeps its mode.
    void linkedFolderKeepsItsMode() {
        QTemporaryDir dir;
        const QString shared = dir.path() + "/shared";
        QVERIFY(QDir().mkdir(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0755) == 0);
        const QString folder = dir.path() + "/KELO";
        QVERIFY(QFile::link(shared, folder));
        // The call succeeds on the link without changing the mode of the folder behind it, which
        // stat() below reads by following the link.
        QVERIFY(NCPathManager::makePrivateFolder(folder));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(shared).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0755));
        QVERIFY(QFileInfo(folder).isSymLink());
        // Settings there are still the user's alone.
        openConfig(folder).reset();
        // Only the last part of a path is left unfollowed by lstat(), so this still reaches the
        // file inside the shared folder.
        QVERIFY(::lstat(QFile::encodeName(folder + "/config/config.ini").constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    // Damage the settings can still read is read: nothing is moved aside.
    void readableSettingsStayInPlace_data() {
        // Every row is damaged or empty in a way that still leaves usable text. Keys that were cut
        // off, are unknown or have a wrong type cost just their own value, which falls back to its
        // default.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut in a line") << QByteArray("[General]\nuserName=Ann\ncellph");
        QTest::newRow("unknown keys and sections") << QByteArray("[Other]\nx=1\n[General]\nuserName=Ann\n");
        QTest::newRow("wrong types") << QByteArray("[General]\nuserName=Ann\nisAutoLogin=@Variant(garbage)\n"
                                                   "lastAuthType=many\nUnjoinedRecordings=notalist\n");
    }
    void readableSettingsStayInPlace() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + "/config"));
        QFile file(dir.path() + "/config/config.ini");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        auto config = openConfig(dir.path());
        QVERIFY(!QFile::exists(dir.path() + "/config/config.ini.unreadable"));
        // The empty row has no name to compare. In the others the intact userName must be read in
        // spite of the damage around it.
        if (content.contains("Ann")) {
            QCOMPARE(config->getUserName(), QStringLiteral("Ann"));
        }
        QVERIFY(!config->getIsAutoLogin());
        QCOMPARE(config->getLastAuthType(), 0);
        // A plain text where a list is expected may be read as a list of one entry or be dropped,
        // so either result is accepted.
        QVERIFY(config->getUnjoinedRecordings().size() <= 1);
    }

    // A run beside the single instance reads the shared settings and secrets and writes nothing
    // back, whatever it sets (its values are read back in the run) and whatever the file holds:
    // the folder's files and modes stay as they were, nothing is made or moved aside.
    void readOnlyConfigurationWritesNothing_data() {
        // The rows cover a file with the settings of a run still recording, no file at all, and
        // one that a writing run would move aside. The last has its length given because of the
        // zero byte in it.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("a recording program's settings")
            << QByteArray("[General]\nExitNormally=false\nLastMeetingCode=880000001\nuserId=42\nrecording=true\n"
                          "LastRecordingPath=/r/k/\xe5\x8f\x8c_01.kelodata\nUnjoinedRecordings=/r/k/\xe5\x8f\x8c_01.kelodata\n");
        QTest::newRow("no settings file") << QByteArray();
        QTest::newRow("an unusable file") << QByteArray("userName=a\n\0\x01\xff", 14);
    }
    void readOnlyConfigurationWritesNothing() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/config";
        QVERIFY(QDir().mkpath(folder));
        if (!content.isEmpty()) {
            QFile file(folder + "/config.ini");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            // The mode becomes 0640, wider than the 0600 of a file the program writes itself, so
            // narrowing it would show in the snapshot.
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        }
        // Stored before the snapshot, so that the run has a secret to read and the secrets folder
        // is compared as well.
        QVERIFY(secretstore::createFileStore((dir.path() + "/secrets").toStdString())->store("userCookie", "kept"));
        // Gives one line for each entry below the folder: path, mode in octal and content in hex.
        // The iterator has no fixed order, so the lines are sorted. Comparing two lists then finds
        // changed bytes and modes as well as entries made, removed or renamed. Folders cannot be
        // read as files and have no bytes.
        const auto snapshot = [&dir] {
            QStringList files;
            QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                struct stat st {};
                ::lstat(QFile::encodeName(path).constData(), &st);
                QFile file(path);
                const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                files << QStringLiteral("%1 %2 %3").arg(path).arg(st.st_mode, 0, 8).arg(QString::fromLatin1(bytes.toHex()));
            }
            files.sort();
            return files;
        };
        const QStringList before = snapshot();
        {
            NCConfig config(folder + "/config.ini", ":/config.json",
                            secretstore::createFileStore((dir.path() + "/secrets").toStdString()),
                            NCConfig::Access::ReadOnly);
            QCOMPARE(config.access(), NCConfig::Access::ReadOnly);
            // Only the first row holds usable settings. The other two must read like a fresh
            // start: a normal last exit, no meeting code and no marks.
            const bool recording = content.contains("recording=true");
            QCOMPARE(config.getLastExitNormally(), !recording);
            QCOMPARE(config.getLastMeetingCode(), QString(recording ? "880000001" : ""));
            QCOMPARE(config.getRecording(), recording);
            QCOMPARE(config.getUnjoinedRecordings().size(), recording ? 1 : 0);
            QCOMPARE(config.getUserCookie(), QStringLiteral("kept"));
            // From here on the values differ from the stored ones, so reading them back shows that
            // the run keeps its changes in memory.
            config.setUserId("7");
            config.setUserCookie("mine");
            config.setPassWord("secret");
            config.setRecording(false);
            config.setLastMeetingCode(QString());
            config.setLastHeartbeatTime();
            config.setIsFirstRun();
            config.markUnjoinedRecording("/r/other/\u53cc_01.kelodata");
            // forgetUnjoinedRecording() takes a folder, so each mark is cut from the path of a
            // piece to the folder it lies in.
            for (const QString& mark : config.getUnjoinedRecordings())
                config.forgetUnjoinedRecording(QFileInfo(mark).path());
            config.setVersionFlag("3.7.0-ginore");
            QCOMPARE(config.getUserId(), QStringLiteral("7"));
            QCOMPARE(config.getUserCookie(), QStringLiteral("mine"));
            QCOMPARE(config.getPassWord(), QStringLiteral("secret"));
            QVERIFY(!config.getRecording());
            QVERIFY(config.getUnjoinedRecordings().isEmpty());
            QVERIFY(config.getVersionFlag("3.7.0-ginore"));
            // Compared once while the configuration lives and once after it is gone, since the
            // destructor of a writing one marks the normal exit in the file.
            QCOMPARE(snapshot(), before);
        }
        QCOMPARE(snapshot(), before);
        // The owner of the same files still sees them as they were.
        auto owner = openConfig(dir.path());
        // The cookie "mine" and the password "secret" existed in the read-only run alone: a normal
        // run finds the stored cookie and no password.
        QCOMPARE(owner->getUserCookie(), QStringLiteral("kept"));
        QVERIFY(owner->getPassWord().isEmpty());
    }

    // The two flags of a version are independent: ignoring 3.7.0 does not mark its red dot as
    // shown, nor does it ignore 3.7.1.
    void versionFlags() {
        NCVersionConfig::setIgnored("3.7.0");
        QVERIFY(NCVersionConfig::isIgnored("3.7.0"));
        QVERIFY(!NCVersionConfig::isIgnored("3.7.1"));
        QVERIFY(!NCVersionConfig::isRedDotShown("3.7.0"));
        NCVersionConfig::setRedDotShown("3.7.0");
        QVERIFY(NCVersionConfig::isRedDotShown("3.7.0"));
        const QString ini = readText(NCConfig::settingsFilePath());
        // The spelling of the key is part of the file format: with another one, marks already
        // stored would no longer be found.
        QVERIFY(ini.contains("3.7.0-ginore=true"));
        QVERIFY(ini.contains("3.7.0-reddot=true"));
    }

    // Callers get 32 hex digits without dashes, while the file holds the id in groups of 8, 4, 4,
    // 4 and 12 digits. A second call must give the same id.
    void deviceId() {
        const QString id = NCConfig::getUuid();
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch());
        QCOMPARE(NCConfig::getUuid(), id);
        const QString stored = readText(NCPathManager::getUserConfigPath() + "/kelo_config.ini");
        QVERIFY(QRegularExpression("USER_UUID=[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
                    .match(stored)
                    .hasMatch());
        // Deleting the settings file leaves the device id.
        QFile::remove(NCConfig::settingsFilePath());
        // The id lives in kelo_config.ini and not in the settings file, so losing the settings
        // does not turn this into another device.
        QCOMPARE(NCConfig::getUuid(), id);
    }

    void folders() {
        const QString home = QDir::homePath();
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QCOMPARE(NCPathManager::getAppDataPath(), data + "/KELO");
        QVERIFY(QDir(NCPathManager::getAppDataPath()).exists());
        // The folder must stay the same whatever the application is called, so its name cannot be
        // derived from Qt's application name. The changed name remains set for the slots that
        // follow.
        QCoreApplication::setApplicationName("another-name");
        QCOMPARE(NCPathManager::getAppDataPath(), data + "/KELO");
        QCOMPARE(NCPathManager::getImagePath(), data + "/KELO/image");
        QVERIFY(QDir(NCPathManager::getImagePath()).exists());
        QCOMPARE(NCPathManager::getDownloadPath(), home + "/KELO");
        QVERIFY(QDir(home + "/KELO").exists());
        QCOMPARE(NCConfig::settingsFilePath(), data + "/KELO/config/config.ini");
        QVERIFY(NCConfig::getInstance() == NCConfig::getInstance());
        QVERIFY(QFile::exists(NCConfig::settingsFilePath()));
    }

    // Under a fresh HOME and the widest umask, every folder the program makes (the user's
    // standard folders above its own among them) and every settings file is the user's alone.
    void foldersArePrivateUnderAnyUmask() {
        QTemporaryDir root;
        const QString home = root.path() + "/home";
        QVERIFY(QDir().mkdir(home));
        // The environment and the umask belong to the whole process and have to be put back. A
        // failing QVERIFY returns from the slot at once, so no check may stand between here and
        // the last qputenv(): it would leave the later code with this HOME and umask.
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
        // With a umask of 0 nothing is taken from the modes a program asks for, so 0700 and 0600
        // can only come from the program itself.
        const mode_t oldMask = ::umask(0);
        const QStringList made{NCPathManager::getAppDataPath(), NCPathManager::getImagePath(),
                               NCPathManager::getDownloadPath(), NCPathManager::getUserConfigPath()};
        const QString device = NCConfig::getUuid();
        std::unique_ptr<NCConfig> config = openConfig(NCPathManager::getAppDataPath());
        config->setUserName("someone");
        config->setUserCookie("SESSION=1");
        // Ended before the umask is put back, so that what the destructor writes is made under it
        // too.
        config.reset();
        ::umask(oldMask);
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        qputenv("XDG_DATA_HOME", oldData);

        QVERIFY(!device.isEmpty());
        // Shows that the paths really followed the changed variables. Otherwise the walk below
        // would look at a home in which nothing was made.
        for (const QString& folder : made) {
            QVERIFY2(folder.startsWith(home + "/"), qPrintable(folder));
        }
        QStringList wrong;
        // Hidden entries are included because .config and .local are among the folders to check.
        QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            QVERIFY(::lstat(QFile::encodeName(path).constData(), &st) == 0);
            // Everything that is not a folder is held to 0600.
            const mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
            files += S_ISREG(st.st_mode) ? 1 : 0;
            if ((st.st_mode & 07777) != want) {
                // Reported as the octal mode and the path below home, for example "755 /.local".
                wrong << QStringLiteral("%1 %2").arg(QString::number(st.st_mode & 07777, 8), path.mid(home.size()));
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
        // Guards against a walk that passes because it met no files.
        QVERIFY(files >= 2); // config.ini and the device id's file

        // An existing folder of the program's is set to 0700: open to others, or closed to its
        // owner (the log could not be written there).
        for (const mode_t mode : {mode_t(0), mode_t(0500), mode_t(0777)}) {
            const QString folder = home + "/.local/share/KELO/log";
            // On the second and third pass the folder already exists with 0700 from the pass
            // before, and chmod() then gives it the mode to be corrected.
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode) == 0);
            QVERIFY(NCPathManager::makePrivateFolder(folder));
            struct stat st {};
            QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
    }
};

// The slots that ask NCPathManager for their folders need the temporary HOME: they create, change
// and delete settings files there.
KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(ConfigTest)
#include "config_test.moc"
