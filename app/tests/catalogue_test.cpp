// Every text id the program's sources use has a text in the Chinese catalogue, and every picture
// path they name is among the packed resources: a missing entry shows the raw id on the screen, a
// missing picture an empty button.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace catalogue_test {

// The folders of the program's own sources (the tests and the build tools are not the program).
const char* const kSourceFolders[] = {"dialogs", "doors", "home", "media", "meeting", "program", "shell"};

struct Use {
    QString context;
    QString id;
    QString where; // file:line
};

QString appDir() { return QStringLiteral(KELO_APP_SOURCE_DIR); }

QStringList sourceFiles(const QStringList& suffixes) {
    QStringList files;
    for (const char* folder : kSourceFolders) {
        QDirIterator it(appDir() + QLatin1Char('/') + QLatin1String(folder), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (suffixes.contains(QFileInfo(path).suffix())) {
                files << path;
            }
        }
    }
    files.sort();
    return files;
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int lineOf(const QString& text, int offset) { return text.leftRef(offset).count(QLatin1Char('\n')) + 1; }

QString relative(const QString& path) { return QDir(appDir()).relativeFilePath(path); }

// (context, id) -> translation of a .ts file; unfinished and vanished entries count as none.
QMap<QPair<QString, QString>, QString> readCatalogue(const QString& path, QList<Use>* uses = nullptr) {
    const QDir base = QFileInfo(path).absoluteDir();
    QMap<QPair<QString, QString>, QString> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return entries;
    }
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    QString where;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        const QStringRef name = xml.name();
        if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            source.clear();
            where.clear();
        } else if (name == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (name == QLatin1String("location")) {
            where = relative(QDir::cleanPath(
                        base.absoluteFilePath(xml.attributes().value(QLatin1String("filename")).toString()))) + QLatin1Char(':') +
                    xml.attributes().value(QLatin1String("line")).toString();
        } else if (name == QLatin1String("translation")) {
            const QStringRef type = xml.attributes().value(QLatin1String("type"));
            const QString text = xml.readElementText();
            if (uses != nullptr) {
                uses->append({context, source, where});
            } else if (type.isEmpty() && !text.isEmpty()) {
                entries.insert({context, source}, text);
            }
        }
    }
    return entries;
}

// The texts the catalogue tool finds: tr(), QCoreApplication::translate(), QT_TR_NOOP and
// QT_TRANSLATE_NOOP (the form ids kept in tables are marked with).
QList<Use> extractedUses(const QString& lupdate, const QString& scratch) {
    const QString found = scratch + QStringLiteral("/found.ts");
    QStringList args{QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("absolute"),
                     QStringLiteral("-extensions"), QStringLiteral("cpp,h"),
                     // The headers, named by their path under app/, give the classes their
                     // namespaces (the contexts of their texts).
                     QStringLiteral("-I"), appDir()};
    for (const char* folder : kSourceFolders) {
        args << appDir() + QLatin1Char('/') + QLatin1String(folder);
    }
    args << QStringLiteral("-ts") << found;
    QProcess tool;
    tool.start(lupdate, args);
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("%s", tool.readAllStandardError().constData());
        return {};
    }
    QList<Use> uses;
    readCatalogue(found, &uses);
    return uses;
}

// The program's own text helpers, QString name(const char* id) { return
// QCoreApplication::translate("Context", id); } or { return Class::tr(id); }, and their calls with a literal id in the folder
// that defines them (the tool does not know them).
QList<Use> helperUses() {
    static const QRegularExpression helper(QString::fromLatin1(
        "QString\\s+(\\w+)\\s*\\(\\s*const\\s+char\\s*\\*\\s*(\\w+)\\s*\\)\\s*\\{\\s*return\\s+(?:QCoreApplication::translate\\(\\s*\"([^\"]+)\"\\s*,|(\\w+)::tr\\()\\s*\\2\\s*\\)\\s*;"));
    const QStringList files = sourceFiles({QStringLiteral("cpp"), QStringLiteral("h")});
    QMap<QString, QMap<QString, QString>> helpersByFolder; // folder -> helper -> context
    for (const QString& path : files) {
        auto it = helper.globalMatch(readAll(path));
        while (it.hasNext()) {
            const auto m = it.next();
            const QString context = m.captured(3).isEmpty() ? m.captured(4) : m.captured(3);
            helpersByFolder[QFileInfo(path).path()].insert(m.captured(1), context);
        }
    }
    QList<Use> uses;
    for (const QString& path : files) {
        const auto helpers = helpersByFolder.value(QFileInfo(path).path());
        if (helpers.isEmpty()) {
            continue;
        }
        const QString text = readAll(path);
        for (auto h = helpers.cbegin(); h != helpers.cend(); ++h) {
            const QRegularExpression call(QString::fromLatin1("(?<![\\w.>:])%1\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*\\)")
                                              .arg(QRegularExpression::escape(h.key())));
            auto it = call.globalMatch(text);
            while (it.hasNext()) {
                const auto m = it.next();
                uses.append({h.value(), m.captured(1).replace(QStringLiteral("\\\""), QStringLiteral("\"")),
                             relative(path) + QLatin1Char(':') + QString::number(lineOf(text, m.capturedStart()))});
            }
        }
    }
    return uses;
}

// Picture paths named in sources (":/...") and style sheets (url(:/...)).
struct PictureUse {
    QString path;
    QString where;
};
QList<PictureUse> pictureUses() {
    static const QRegularExpression named(QString::fromLatin1("[\"(]\\s*(:/[^\"')\\s]+\\.(?:png|jpg|gif|svg|ico)|:/[^\"')\\s]+/)\\s*[\"')]"));
    QList<PictureUse> uses;
    QStringList files = sourceFiles({QStringLiteral("cpp"), QStringLiteral("h"), QStringLiteral("qss")});
    QDirIterator styles(appDir() + QStringLiteral("/resources/styles"), {QStringLiteral("*.qss")}, QDir::Files);
    while (styles.hasNext()) {
        files << styles.next();
    }
    for (const QString& path : files) {
        const QString text = readAll(path);
        auto it = named.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            uses.append({m.captured(1), relative(path) + QLatin1Char(':') + QString::number(lineOf(text, m.capturedStart()))});
        }
    }
    return uses;
}

// A named path is there when the file (or, for a path ending in "/", the folder) is packed; a
// path with placeholders ("wifi%1.png") when some packed file of its folder fits it.
bool packed(const QString& path) {
    if (path.endsWith(QLatin1Char('/'))) {
        return QDir(path).exists() && !QDir(path).entryList(QDir::Files).isEmpty();
    }
    if (!path.contains(QRegularExpression(QStringLiteral("%\\d")))) {
        return QFile::exists(path);
    }
    const QFileInfo info(path);
    QStringList pieces = info.fileName().split(QRegularExpression(QStringLiteral("%\\d")));
    for (QString& piece : pieces) {
        piece = QRegularExpression::escape(piece);
    }
    const QString pattern = pieces.join(QStringLiteral(".+"));
    const QRegularExpression fits(QLatin1Char('^') + pattern + QLatin1Char('$'));
    const QStringList present = QDir(info.path()).entryList(QDir::Files);
    return std::any_of(present.cbegin(), present.cend(), [&](const QString& f) { return fits.match(f).hasMatch(); });
}

} // namespace catalogue_test

class CatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Q_INIT_RESOURCE(kelo); }

    void everyTextIdHasAnEntry() {
        using namespace catalogue_test;
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QList<Use> extracted = extractedUses(QStringLiteral(KELO_LUPDATE), scratch.path());
        // The tool found the program's texts at all (a few hundred of them).
        QVERIFY2(extracted.size() > 100, qPrintable(QString::number(extracted.size())));
        const QList<Use> helpers = helperUses();
        QVERIFY2(helpers.size() > 20, qPrintable(QString::number(helpers.size())));

        const auto catalogue = readCatalogue(appDir() + QStringLiteral("/resources/translations/kelo_zh_CN.ts"));
        QVERIFY(catalogue.size() > 100);
        QStringList missing;
        QSet<QPair<QString, QString>> told;
        for (const Use& use : extracted + helpers) {
            const QPair<QString, QString> key{use.context, use.id};
            if (!catalogue.contains(key) && !told.contains(key)) {
                told.insert(key);
                missing << QStringLiteral("%1 \"%2\" (%3)").arg(use.context, use.id, use.where);
            }
        }
        if (!missing.isEmpty()) {
            qWarning("no text in the catalogue for:\n  %s", qPrintable(missing.join(QStringLiteral("\n  "))));
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QString::number(missing.size()) + QStringLiteral(" ids without a text, the first: ") +
                                               missing.value(0)));
    }

    void everyPictureIsPacked() {
        using namespace catalogue_test;
        const QList<PictureUse> uses = pictureUses();
        QVERIFY2(uses.size() > 100, qPrintable(QString::number(uses.size())));
        QStringList missing;
        QSet<QString> told;
        for (const PictureUse& use : uses) {
            if (!packed(use.path) && !told.contains(use.path)) {
                told.insert(use.path);
                missing << QStringLiteral("%1 (%2)").arg(use.path, use.where);
            }
        }
        if (!missing.isEmpty()) {
            qWarning("not among the resources:\n  %s", qPrintable(missing.join(QStringLiteral("\n  "))));
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QString::number(missing.size()) + QStringLiteral(" pictures not packed, the first: ") +
                                               missing.value(0)));
    }

    // An id given twice in one context leaves the catalogue tool to keep one of its texts (the
    // build says so each time), whichever the check above read: each id has one entry.
    void noIdTwiceInAContext() {
        using namespace catalogue_test;
        QList<Use> entries;
        readCatalogue(appDir() + QStringLiteral("/resources/translations/kelo_zh_CN.ts"), &entries);
        QVERIFY(entries.size() > 100);
        QSet<QPair<QString, QString>> seen;
        QStringList twice;
        for (const Use& entry : entries) {
            const QPair<QString, QString> key{entry.context, entry.id};
            if (seen.contains(key))
                twice << QStringLiteral("%1 \"%2\"").arg(entry.context, entry.id);
            seen.insert(key);
        }
        QVERIFY2(twice.isEmpty(), qPrintable(twice.join(QStringLiteral(", "))));
    }

    void theCheckSeesAMissingEntry() {
        // The two checks above would pass on an empty program: they must see what is absent.
        using namespace catalogue_test;
        QVERIFY(packed(QStringLiteral(":/theme/wifi%1.png")));
        QVERIFY(packed(QStringLiteral(":/theme/screenTool/")));
        QVERIFY(!packed(QStringLiteral(":/theme/no_such_picture.png")));
        QVERIFY(!packed(QStringLiteral(":/theme/no_such%1.png")));
        const auto catalogue = readCatalogue(appDir() + QStringLiteral("/resources/translations/kelo_zh_CN.ts"));
        QVERIFY(catalogue.contains({QStringLiteral("NCMeetingWidget"), QStringLiteral("msg_sure")}));
        QVERIFY(!catalogue.contains({QStringLiteral("NCMeetingWidget"), QStringLiteral("no_such_id")}));
    }
};

QTEST_GUILESS_MAIN(CatalogueTest)
#include "catalogue_test.moc"
