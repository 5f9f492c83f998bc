// QR pictures read back by a reader of another make (zbarimg of zbar-tools).
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <qrcode/qr_code_writer.h>

namespace {

// What zbarimg reads from the picture: the payload, or "" when it finds no symbol.
std::string readBack(const QImage& image, std::string* error) {
    QTemporaryDir dir;
    const QString file = dir.filePath("code.png");
    if (!image.save(file, "PNG")) {
        *error = "cannot save the picture";
        return std::string();
    }
    QProcess zbar;
    zbar.start("zbarimg", {"--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", "-Sqrcode.binary", file});
    if (!zbar.waitForFinished(60000)) {
        *error = "zbarimg did not run: " + zbar.errorString().toStdString();
        return std::string();
    }
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n')) {
        out.chop(1);
    }
    return out.toStdString();
}


} // namespace

TEST(QrCodeWriter, AReaderGetsThePayloadBackExactly) {
    if (QProcess::execute("sh", {"-c", "command -v zbarimg >/dev/null"}) != 0) {
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed; scripts/install-deps installs it";
    }
    struct Case {
        std::string text;
        QSize size;
    };
    const Case cases[] = {
        {"kelo://loginqrcode?uuid=5d1f0c7e-2b1a-4c3e-9f00-0123456789ab", {200, 200}},
        {"kelo://loginqrcode?uuid=ABCdef", {200, 200}},        // case kept (8-bit mode)
        {"kelo://loginqrcode?uuid=", {120, 120}},               // small picture, small symbol
        {"kelo://loginqrcode?uuid=" + std::string(300, 'x'), {400, 300}}, // big version, wide picture
        {"会议 kelo", {200, 200}},                               // UTF-8 bytes
    };
    for (const Case& c : cases) {
        const QImage image = JQQRCodeWriter::makeQRcode(QString::fromStdString(c.text), c.size);
        ASSERT_FALSE(image.isNull()) << c.text;
        EXPECT_EQ(image.size(), c.size);
        std::string error;
        EXPECT_EQ(readBack(image, &error), c.text) << error;
    }
}

TEST(QrCodeWriter, QuietZoneOfFourModulesAndTheColourAsked) {
    int n = 0;
    const QString text = "kelo://loginqrcode?uuid=quiet";
    ASSERT_FALSE(JQQRCodeWriter::modules(text, &n).isEmpty());
    ASSERT_GE(n, 21);
    const int total = n + 2 * JQQRCodeWriter::kQuietZoneModules;
    const int side = total * 6; // six pixels a module
    const QImage image = JQQRCodeWriter::makeQRcode(text, QSize(side, side), QColor("#102030"));
    ASSERT_EQ(image.size(), QSize(side, side));
    const int zone = JQQRCodeWriter::kQuietZoneModules * 6;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < zone; ++j) {
            ASSERT_EQ(image.pixel(i, j), qRgb(255, 255, 255)) << i << "," << j;
            ASSERT_EQ(image.pixel(j, i), qRgb(255, 255, 255));
            ASSERT_EQ(image.pixel(i, side - 1 - j), qRgb(255, 255, 255));
            ASSERT_EQ(image.pixel(side - 1 - j, i), qRgb(255, 255, 255));
        }
    }
    // The top-left finder pattern starts right after the zone, in the colour asked for.
    EXPECT_EQ(image.pixel(zone, zone), qRgb(0x10, 0x20, 0x30));
    EXPECT_EQ(image.pixel(zone + 6 * 7 - 1, zone + 6 * 7 - 1), qRgb(0x10, 0x20, 0x30));
}

TEST(QrCodeWriter, NothingToEncodeGivesANullPicture) {
    EXPECT_TRUE(JQQRCodeWriter::makeQRcode(QString(), QSize(200, 200)).isNull());
    EXPECT_TRUE(JQQRCodeWriter::makeQRcode("kelo", QSize(0, 200)).isNull());
    // Level H holds at most 1273 bytes.
    EXPECT_TRUE(JQQRCodeWriter::makeQRcode(QString(1274, 'a'), QSize(200, 200)).isNull());
    EXPECT_FALSE(JQQRCodeWriter::makeQRcode(QString(1273, 'a'), QSize(200, 200)).isNull());
}
