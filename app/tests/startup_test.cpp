// The start-up pieces: reading the first argument, the message to a running instance, and the
// crash-dump handler (run in a child process that dereferences null).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "program/startup/crash_dump.h"
#include "program/startup/startup_args.h"

// Checks how the first argument is read as an invite or a recording path, what is handed to a
// running instance, what of it is logged, and what a crash leaves on disk. The executable plays
// two parts: given crash-child and a folder it installs the handler and crashes, otherwise it runs
// the tests. The parsing tests stay in this process. The crash tests start the executable again
// through crashChildInto, wait for it to die, then judge its wait status and the files in the dump
// folder.
extern char** environ;

namespace startup_test {

using kelo::startup::StartupArgs;

// The child of the crash test: installs the handler on the folder it is given and crashes.
// The null store is the point: the undefined-behaviour check must let it reach the handler.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void crashChild(const char* folder) {
    // Soft and hard limit are both zero, so the deliberate crash asks for no core file.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // An empty result counts as a failed installation. Leaving with code 3 is an ordinary exit, so
    // the parent's WIFSIGNALED check fails and prints the raw status, 3 * 256 = 768 on Linux.
    if (kelo::startup::installCrashHandler(QString::fromLocal8Bit(folder)).isEmpty()) {
        ::_exit(3);
    }
    // The pointer itself is volatile, so the compiler cannot assume it is null and drop the store;
    // the volatile target keeps the write in place as well.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    ::_exit(4);
}

// Qt Test runs the slots in this order and takes the one ending in _data as the row source of its
// namesake.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void invitesInAnyOrder_data();
    void invitesInAnyOrder();
    void recordingPaths();
    void handOverAndLogging();
    void crashLeavesABacktrace();
    void linkedDumpFolderKeepsItsMode();
};

void StartupTest::invitesInAnyOrder_data() {
    // The column names and types must match the QFETCH lines of invitesInAnyOrder. A plain literal
    // streamed into a row is stored as a QString.
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("invite");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("check");

    QTest::newRow("none") << QString() << false << QString() << QString();
    QTest::newRow("code only") << "invite_code=123456" << true << "123456" << QString();
    QTest::newRow("both") << "invite_code=123456&verification_code=ab12" << true << "123456" << "ab12";
    QTest::newRow("reversed") << "verification_code=ab12&invite_code=123456" << true << "123456" << "ab12";
    // The query ends at the #, and the unknown key x is passed over.
    QTest::newRow("link") << "kelo://join?invite_code=77aa&verification_code=9&x=1#top" << true << "77aa"
                          << "9";
    QTest::newRow("link reversed") << "kelo://join?verification_code=9&invite_code=77aa" << true << "77aa"
                                   << "9";
    // The bare key already makes the argument an invite, though there is no code to join with.
    // isInvite and an empty code can thus go together, here and in the rows below.
    QTest::newRow("no equals sign") << "invite_code" << true << QString() << QString();
    QTest::newRow("empty code") << "invite_code=&verification_code=5" << true << QString() << "5";
    QTest::newRow("check without code") << "verification_code=5&invite_code" << true << QString() << "5";
    // %26 decodes to &, so the value is "12&34", which is refused as a whole and not cut down to
    // 12.
    QTest::newRow("percent coded") << "invite_code=12%2634" << true << QString() << QString();
    // The split into keys comes before decoding: %26 and %3D turn into & and = inside one value,
    // so no verification code appears and the invite code is refused.
    QTest::newRow("injected key") << "invite_code=1%26verification_code%3D2" << true << QString() << QString();
    QTest::newRow("spaces") << "invite_code=12 34" << true << QString() << QString();
    QTest::newRow("path in code") << "invite_code=../../etc" << true << QString() << QString();
    // 65 characters are one too many; the next row shows that 64 still pass.
    QTest::newRow("too long") << "invite_code=" + QString(65, QLatin1Char('1')) << true << QString() << QString();
    QTest::newRow("longest") << "invite_code=" + QString(64, QLatin1Char('1')) << true
                             << QString(64, QLatin1Char('1')) << QString();
    // %0A decodes to a line end, which spoils only the code it belongs to: the verification code
    // is still read. The next row is the reverse case, with a raw line end that a pattern closed
    // by $ would let through.
    QTest::newRow("line end after code") << "invite_code=AB24c%0A&verification_code=91" << true << QString() << "91";
    QTest::newRow("raw line end after check") << "invite_code=AB24c&verification_code=91\n" << true << "AB24c"
                                              << QString();
    // A repeated key is ambiguous, so neither value is taken; the other key is unaffected.
    QTest::newRow("twice") << "invite_code=1&invite_code=2&verification_code=3" << true << QString() << "3";
    QTest::newRow("case differs") << "INVITE_CODE=1" << false << QString() << QString();
    QTest::newRow("other text") << "--verbose" << false << QString() << QString();
}

void StartupTest::invitesInAnyOrder() {
    QFETCH(QString, argument);
    QFETCH(bool, invite);
    QFETCH(QString, code);
    QFETCH(QString, check);
    const StartupArgs args = kelo::startup::parseStartupArgument(argument);
    QCOMPARE(args.isInvite, invite);
    QCOMPARE(args.inviteCode, code);
    QCOMPARE(args.verificationCode, check);
    // No row names an existing recording, so an invite or unknown text must leave the path empty.
    QVERIFY(args.recordingPath.isEmpty());
}

void StartupTest::recordingPaths() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("123_01.kelodata"));
    const QString other = dir.filePath(QStringLiteral("secret.txt"));
    const QString folder = dir.filePath(QStringLiteral("folder.kelodata"));
    const QString link = dir.filePath(QStringLiteral("link_01.kelodata"));
    const QString upper = dir.filePath(QStringLiteral("123_02.KELODATA"));
    // The files must really exist, or the refusals below would prove only that a missing path is
    // refused.
    for (const QString& path : {good, other, upper}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    QVERIFY(QDir().mkdir(folder));
    // The link's own name has the right suffix, but it leads to secret.txt, so judging by the name
    // alone would accept it.
    QVERIFY(QFile::link(other, link));

    struct Case {
        const char* name;
        QString argument;
        QString expected;
    };
    // An empty expected path means refused. The "/./" row must come back in the plain spelling,
    // and in the "nul inside" row a C string would end at secret.txt, which exists, although the
    // full text ends in the right suffix.
    const Case cases[] = {
        {"existing piece", good, good},
        {"relative spelling", dir.path() + QStringLiteral("/./123_01.kelodata"), good},
        {"missing", dir.filePath(QStringLiteral("gone_01.kelodata")), QString()},
        {"folder", folder, QString()},
        {"wrong extension", other, QString()},
        {"upper-case extension", upper, QString()},
        {"link to elsewhere", link, QString()},
        {"embedded query", good + QStringLiteral("?x=1"), QString()},
        {"suffix in the middle", good + QStringLiteral(".txt"), QString()},
        {"file URL", QUrl::fromLocalFile(good).toString(), QString()},
        {"bare suffix", QStringLiteral(".kelodata"), QString()},
        {"nul inside", other + QChar(0) + QStringLiteral(".kelodata"), QString()},
    };
    for (const Case& c : cases) {
        const StartupArgs args = kelo::startup::parseStartupArgument(c.argument);
        QVERIFY2(args.recordingPath == c.expected, c.name);
        QVERIFY2(!args.isInvite && args.inviteCode.isEmpty(), c.name);
        // The parser and the direct check must agree on each case.
        QCOMPARE(kelo::startup::acceptRecordingPath(c.argument), c.expected);
    }
    // An invite argument is never a recording, even with the suffix in it.
    const StartupArgs both = kelo::startup::parseStartupArgument(good + QStringLiteral("?invite_code=5"));
    QVERIFY(both.isInvite);
    QVERIFY(both.recordingPath.isEmpty());
    QCOMPARE(both.inviteCode, QStringLiteral("5"));
}

void StartupTest::handOverAndLogging() {
    using kelo::startup::handOverMessage;
    using kelo::startup::parseStartupArgument;
    // The message is rebuilt from the parsed codes, so the invite code comes first whatever the
    // order of the input.
    QCOMPARE(handOverMessage(parseStartupArgument(QStringLiteral("verification_code=b2&invite_code=a1"))),
             QStringLiteral("invite_code=a1&verification_code=b2"));
    QCOMPARE(handOverMessage(parseStartupArgument(QStringLiteral("invite_code=a1"))), QStringLiteral("invite_code=a1"));
    // An invite without a usable code gives no message, although isInvite is true.
    QVERIFY(handOverMessage(parseStartupArgument(QStringLiteral("invite_code"))).isEmpty());
    QVERIFY(handOverMessage(parseStartupArgument(QString())).isEmpty());
    // What a running instance receives reads back to the same codes.
    const StartupArgs again = parseStartupArgument(
        handOverMessage(parseStartupArgument(QStringLiteral("kelo://x?verification_code=b2&invite_code=a1"))));
    QCOMPARE(again.inviteCode, QStringLiteral("a1"));
    QCOMPARE(again.verificationCode, QStringLiteral("b2"));

    // The verification code is left out however its name is written, as long as the reader (or a
    // further decoding) takes it for the verification code's; the rest stays readable.
    struct Masked {
        // The argument carries the code 87654321 in some spelling; kept is a piece that must still
        // be in the logged text.
        const char* argument;
        const char* kept;
    };
    // %5F stands for _ and %76 for v, so those names decode to verification_code in one step;
    // %255F needs two, first to %5F and then to _. Other rows vary the case, the separator and the
    // number of times the key appears.
    const Masked masked[] = {
        {"kelo://x?verification_code=87654321&invite_code=a1", "invite_code=a1"},
        {"invite_code=a1&verification_code=87654321", "invite_code=a1&verification_code=***"},
        {"invite_code=a1&verification%5Fcode=87654321", "invite_code=a1&verification%5Fcode=***"},
        {"invite_code=a1&verification%5fcode=87654321#top", "#top"},
        {"invite_code=a1&%76erification_code=87654321", "invite_code=a1"},
        {"invite_code=a1&verification%255Fcode=87654321", "invite_code=a1"},
        {"invite_code=a1&VERIFICATION_CODE=87654321&x=1", "&x=1"},
        {"x=1?verification_code=87654321", "x=1?"},
        {"a=b?verification_code=87654321&invite_code=a1", "invite_code=a1"},
        {"invite_code=a1;verification_code=87654321", "invite_code=a1;"},
        {"verification_code=87654321&verification_code=87654321", "verification_code=***&verification_code=***"},
        {"verification_code=8765%34321", "verification_code=***"},
    };
    for (const Masked& m : masked) {
        const QString logged = kelo::startup::loggableArgument(QString::fromLatin1(m.argument));
        // The second spelling is needed because %34 decodes to 4: 8765%34321 is the same code, yet
        // a search for the plain digits would miss it.
        QVERIFY2(!logged.contains(QStringLiteral("87654321")) && !logged.contains(QStringLiteral("8765%34321")),
                 qPrintable(logged));
        QVERIFY2(logged.contains(QString::fromLatin1(m.kept)), qPrintable(logged));
    }
    // The reader takes the encoded name as the verification code: that is why it is masked.
    QCOMPARE(parseStartupArgument(QStringLiteral("invite_code=a1&verification%5Fcode=87654321")).verificationCode,
             QStringLiteral("87654321"));
    // Nothing else is touched.
    for (const char* plain : {"invite_code=a1", "/tmp/123_01.kelodata", "kelo://join?invite_code=7&x=verification"}) {
        // The whole text must come back unchanged, even where the word verification appears as a
        // mere value.
        QCOMPARE(kelo::startup::loggableArgument(QString::fromLatin1(plain)), QString::fromLatin1(plain));
    }
}

// Runs this program again (the test name rides in the environment) as a child that crashes with
// its backtrace going to the folder `dumps`; gives its wait status, or -1 when it could not run.
int crashChildInto(const QString& dumps) {
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray folder = QFile::encodeName(dumps);
    QByteArray childArg("crash-child");
    // argv[1] selects the child's part in main and argv[2] is the dump folder. The list must end
    // in a null pointer, and the byte arrays behind it must live until the spawn call returns.
    char* childArgv[] = {const_cast<char*>(self.constData()), childArg.data(), const_cast<char*>(folder.constData()),
                         nullptr};
    pid_t child = 0;
    // posix_spawn returns an error number, not -1, so anything but zero means that no child was
    // started.
    if (::posix_spawn(&child, self.constData(), nullptr, nullptr, childArgv, environ) != 0)
        return -1;
    int status = 0;
    // Blocks until the child has ended and reaps it, so its dump is complete when the caller looks
    // into the folder.
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

void StartupTest::crashLeavesABacktrace() {
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    const QString dumps = kelo::startup::dumpFolderOf(logs.path());
    QCOMPARE(dumps, logs.path() + QStringLiteral("/dump"));

    const int status = crashChildInto(dumps);
    QVERIFY2(status != -1, "the crashing child could not run");
    // Tells death by a signal from the child's own exits with 3 (no handler installed) and 4 (the
    // null store did not crash).
    QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("child status %1").arg(status)));
    // The handler must not swallow the crash: after the backtrace is written, the process still
    // has to die of the original signal.
    QCOMPARE(WTERMSIG(status), SIGSEGV);

    const QStringList files = QDir(dumps).entryList({QStringLiteral("*.dmp")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}_\\d{9}\\.dmp$")).match(files.front()).hasMatch());
    QFile dump(QDir(dumps).filePath(files.front()));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray text = dump.readAll();
    QVERIFY(text.startsWith("signal " + QByteArray::number(SIGSEGV)));
    // backtrace_symbols_fd writes one "object(symbol+offset) [address]" line per frame.
    QVERIFY2(QRegularExpression(QStringLiteral("\\[0x[0-9a-f]+\\]")).match(QString::fromLatin1(text)).hasMatch(),
             text.constData());
}

// A dump folder that is a symbolic link takes the backtrace where it leads; the folder there
// keeps its mode.
void StartupTest::linkedDumpFolderKeepsItsMode() {
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    const QString shared = logs.path() + QStringLiteral("/shared");
    QVERIFY(QDir().mkdir(shared));
    // The mode is set explicitly because the umask decides what mkdir gives.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0755) == 0);
    const QString dumps = kelo::startup::dumpFolderOf(logs.path());
    // The link takes the dump folder's place before the child starts, so installing the handler
    // meets an existing link.
    QVERIFY(QFile::link(shared, dumps));

    const int status = crashChildInto(dumps);
    QVERIFY2(status != -1, "the crashing child could not run");
    QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("child status %1").arg(status)));
    QCOMPARE(QDir(shared).entryList({QStringLiteral("*.dmp")}, QDir::Files).size(), 1);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(shared).constData(), &st) == 0);
    // The mask strips the file type bits and keeps the permissions with the set-id and sticky
    // bits. A handler that tightened the folder to 0700, say, would fail here.
    QCOMPARE(st.st_mode & 07777, mode_t(0755));
}

} // namespace startup_test

int main(int argc, char** argv) {
    // This must come before Qt Test sees the arguments, as it would take crash-child for a test
    // name. crashChild does not return, and the count check guarantees that argv[2] is there.
    if (argc >= 3 && std::strcmp(argv[1], "crash-child") == 0) {
        startup_test::crashChild(argv[2]);
    }
    QCoreApplication app(argc, argv);
    startup_test::StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startup_test.moc"
