// The artwork carried in the program's resources: the fifteen toolbar images of
// every set, the logos and the application icon files.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <QtTest>

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. The column names given there must match the QFETCH
// names, as they are looked up by text while the test runs.
class TestArtwork : public QObject
{
    Q_OBJECT
private slots:
    void imageSetIsComplete_data();
    void imageSetIsComplete();
    void variantsAreVisiblyDifferent_data();
    void variantsAreVisiblyDifferent();
    void skinColoursShowInTheButtons_data();
    void skinColoursShowInTheButtons();
    void logosAreCarried();
    void windowsIconHoldsSixSizes();
    void macIconHoldsPngImages();
    void windowsResourceScriptNamesIconAndManifest();
};

namespace {

const QStringList prefixes = {QStringLiteral("zoom"), QStringLiteral("msteams"),
                              QStringLiteral("google"), QStringLiteral("webex_light"),
                              QStringLiteral("webex_dark")};

const QStringList buttons = {QStringLiteral("cc"),
                             QStringLiteral("cc_active"),
                             QStringLiteral("cc_highlighted"),
                             QStringLiteral("cc_active_highlighted"),
                             QStringLiteral("chat"),
                             QStringLiteral("chat_active"),
                             QStringLiteral("chat_highlighted"),
                             QStringLiteral("chat_active_highlighted"),
                             QStringLiteral("end"),
                             QStringLiteral("end_highlighted"),
                             QStringLiteral("muted"),
                             QStringLiteral("muted_highlighted"),
                             QStringLiteral("unmuted"),
                             QStringLiteral("unmuted_highlighted"),
                             QStringLiteral("info")};

// A missing resource gives a null image here, which callers have to catch. The common format gives
// pictures stored with a palette or without alpha the same four channels when their pixels are
// compared.
QImage toolbarImage(const QString& prefix, const QString& button)
{
    return QImage(QStringLiteral(":/images/%1_%2.png").arg(prefix, button))
        .convertToFormat(QImage::Format_ARGB32);
}

// Share of pixels whose colour differs noticeably between two images of one size.
double differingShare(const QImage& a, const QImage& b)
{
    // The loops follow the size of the first image and read the second at the same coordinates, so
    // both must be equally large. Two null images end in 0.0 / 0, which is not a number and fails
    // the caller's "greater than" check.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int distance = qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) +
                                 qAbs(qBlue(p) - qBlue(q)) + qAbs(qAlpha(p) - qAlpha(q));
            // The distance adds up four channels. A pixel that is 16 off in red, green and blue
            // gives 48 and does not count; 17 off in those three gives 51 and does.
            differing += distance > 48 ? 1 : 0;
        }
    }
    return double(differing) / (a.width() * a.height());
}

// Share of opaque pixels near a colour.
double colourShare(const QImage& image, const QColor& colour)
{
    int near = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Soft edges and see-through pixels are mixed with whatever lies behind them, so they
            // cannot match. They still count in the divisor, which is the whole image area.
            if (qAlpha(p) < 250)
                continue;
            const int distance = qAbs(qRed(p) - colour.red()) + qAbs(qGreen(p) - colour.green()) +
                                 qAbs(qBlue(p) - colour.blue());
            // Being 9 off in each channel gives 27 and counts as near; 10 off in each gives 30 and
            // does not.
            near += distance < 30 ? 1 : 0;
        }
    }
    return double(near) / (image.width() * image.height());
}

QByteArray resource(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one, so callers check the size or
    // the content of what they get.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestArtwork::imageSetIsComplete_data()
{
    QTest::addColumn<QString>("prefix");
    for (const QString& prefix : prefixes)
        QTest::newRow(qPrintable(prefix)) << prefix;
}

void TestArtwork::imageSetIsComplete()
{
    QFETCH(QString, prefix);
    for (const QString& button : buttons) {
        const QImage image = toolbarImage(prefix, button);
        // The message names the image, since one row covers the whole list of buttons and the
        // first failure ends it.
        QVERIFY2(!image.isNull(), qPrintable(prefix + QLatin1Char('_') + button));
        QCOMPARE(image.height(), 102);
        // Every image shows something: a glyph, a plate or a label.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        // More than a twentieth must be over half opaque: at 102 by 102 that is 10404 / 20 = 520,
        // so 521 pixels pass.
        QVERIFY2(opaque > image.width() * image.height() / 20,
                 qPrintable(prefix + QLatin1Char('_') + button));
    }
    // The exit image has the shape of the button it is stretched over.
    const QImage end = toolbarImage(prefix, QStringLiteral("end"));
    // The two wide exit buttons are named here; the other sets use a square of 102 by 102,
    // matching the height checked above.
    const int expectedWidth = prefix == QLatin1String("zoom")      ? 120
                              : prefix == QLatin1String("msteams") ? 220
                                                                   : 102;
    QCOMPARE(end.width(), expectedWidth);
}

void TestArtwork::variantsAreVisiblyDifferent_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("variant");
    for (const QString& prefix : prefixes) {
        // Apart from the last pair, the two images of a pair differ in one state of the same
        // button, so a state that was drawn like its neighbour shows up. The last pair makes sure
        // that two different buttons do not share a picture. Five sets with 13 pairs give 65 rows.
        const QList<QPair<QString, QString>> pairs = {
            {QStringLiteral("cc"), QStringLiteral("cc_active")},
            {QStringLiteral("cc"), QStringLiteral("cc_highlighted")},
            {QStringLiteral("cc_active"), QStringLiteral("cc_active_highlighted")},
            {QStringLiteral("cc_highlighted"), QStringLiteral("cc_active_highlighted")},
            {QStringLiteral("chat"), QStringLiteral("chat_active")},
            {QStringLiteral("chat"), QStringLiteral("chat_highlighted")},
            {QStringLiteral("chat_active"), QStringLiteral("chat_active_highlighted")},
            {QStringLiteral("chat_highlighted"), QStringLiteral("chat_active_highlighted")},
            {QStringLiteral("muted"), QStringLiteral("muted_highlighted")},
            {QStringLiteral("unmuted"), QStringLiteral("unmuted_highlighted")},
            {QStringLiteral("unmuted"), QStringLiteral("muted")},
            {QStringLiteral("end"), QStringLiteral("end_highlighted")},
            {QStringLiteral("cc"), QStringLiteral("chat")}};
        for (const auto& pair : pairs)
            QTest::addRow("%s %s/%s", qPrintable(prefix), qPrintable(pair.first),
                          qPrintable(pair.second))
                << prefix << pair.first << pair.second;
    }
}

void TestArtwork::variantsAreVisiblyDifferent()
{
    QFETCH(QString, prefix);
    QFETCH(QString, plain);
    QFETCH(QString, variant);
    // An end image of 102 by 102 has 10404 pixels, so at least 313 of them must differ to exceed
    // 0.03.
    const double share = differingShare(toolbarImage(prefix, plain), toolbarImage(prefix, variant));
    QVERIFY2(share > 0.03, qPrintable(QStringLiteral("only %1 of the pixels differ").arg(share)));
}

void TestArtwork::skinColoursShowInTheButtons_data()
{
    // The rows below pass plain string literals; Qt Test stores those as QString, which fits this
    // column type.
    QTest::addColumn<QString>("image");
    QTest::addColumn<QColor>("colour");
    // The signature colours of each product: its end-call red, its accent for an
    // open panel and, for the plate styles, the plate itself.
    QTest::newRow("zoom end red") << "zoom_end" << QColor("#e02828");
    QTest::newRow("zoom open accent") << "zoom_cc_active" << QColor("#2d8cff");
    QTest::newRow("teams end red") << "msteams_end" << QColor("#c4314b");
    QTest::newRow("teams open purple") << "msteams_chat_active" << QColor("#7f85f5");
    QTest::newRow("meet end red") << "google_end" << QColor("#ea4335");
    QTest::newRow("meet plate") << "google_cc" << QColor("#f1f3f4");
    QTest::newRow("meet muted red") << "google_muted" << QColor("#ea4335");
    QTest::newRow("meet open blue") << "google_chat_active" << QColor("#c2e7ff");
    QTest::newRow("webex end red") << "webex_light_end" << QColor("#d93829");
    QTest::newRow("webex open blue") << "webex_light_cc_active" << QColor("#d6ecff");
    QTest::newRow("webex dark plate") << "webex_dark_chat" << QColor("#2e2e2e");
}

void TestArtwork::skinColoursShowInTheButtons()
{
    QFETCH(QString, image);
    QFETCH(QColor, colour);
    // The row holds the full image name, set prefix included, so toolbarImage with its two parts
    // is not used.
    const QImage picture =
        QImage(QStringLiteral(":/images/%1.png").arg(image)).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!picture.isNull());
    // For the zoom exit image of 120 by 102 pixels, 0.03 means at least 368 opaque pixels near the
    // colour.
    QVERIFY2(colourShare(picture, colour) > 0.03, qPrintable(image));
}

void TestArtwork::logosAreCarried()
{
    const QImage mark(QStringLiteral(":/images/nerlo.png"));
    QCOMPARE(mark.size(), QSize(256, 256));
    const QStringList logos = {
        QStringLiteral("logo_aurora_health"), QStringLiteral("logo_baltic_freight"),
        QStringLiteral("logo_cedarline_bank"), QStringLiteral("logo_delta_robotics"),
        QStringLiteral("logo_evergreen_foods")};
    for (const QString& logo : logos) {
        const QImage image(QStringLiteral(":/images/%1.png").arg(logo));
        QVERIFY2(!image.isNull(), qPrintable(logo));
        QCOMPARE(image.size(), QSize(600, 180));
        // This tells that the format has an alpha channel, not that some pixel is transparent.
        QVERIFY(image.hasAlphaChannel());
    }
}

void TestArtwork::windowsIconHoldsSixSizes()
{
    // An ICO file starts with a 6-byte header: a reserved word, the type and the number of images,
    // in little-endian order. A directory with 16 bytes per image follows, and its entries point
    // to the image data.
    const QByteArray ico = resource(QStringLiteral(":/icon.ico"));
    QVERIFY(ico.size() > 6);
    // Type 1 marks an icon; a cursor file has type 2.
    QCOMPARE(qFromLittleEndian<quint16>(ico.constData() + 2), quint16(1));
    const int count = qFromLittleEndian<quint16>(ico.constData() + 4);
    // Checked before the loop, because a larger count would index past the end of the list of
    // sizes.
    QCOMPARE(count, 6);
    const QList<int> sizes = {24, 48, 64, 83, 120, 200};
    for (int i = 0; i < count; ++i) {
        const char* entry = ico.constData() + 6 + 16 * i;
        // Width and height take one byte each. Without the unsigned cast, 200 would read as -56
        // where char is signed.
        QCOMPARE(int(quint8(entry[0])), sizes.at(i));
        QCOMPARE(int(quint8(entry[1])), sizes.at(i));
        // Offset 6 in an entry holds the bits per pixel; 32 means colour with alpha.
        QCOMPARE(qFromLittleEndian<quint16>(entry + 6), quint16(32));
        const quint32 length = qFromLittleEndian<quint32>(entry + 8);
        const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
        QVERIFY(offset + length <= quint32(ico.size()));
    }

    // The first pass read the directory alone. This one decodes the images with Qt's reader, which
    // must find them in the same order and at the sizes the directory states.
    QImageReader reader(QStringLiteral(":/icon.ico"));
    QCOMPARE(reader.imageCount(), 6);
    for (int i = 0; i < 6; ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QCOMPARE(image.size(), QSize(sizes.at(i), sizes.at(i)));
        // Transparent corners, an opaque middle: the mark with its rounded edge.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
    }
}

void TestArtwork::macIconHoldsPngImages()
{
    const QByteArray icns = resource(QStringLiteral(":/icon.icns"));
    QVERIFY(icns.startsWith("icns"));
    // Numbers in an ICNS file are big-endian, and the header's length covers the whole file, its
    // own 8 bytes included.
    QCOMPARE(qFromBigEndian<quint32>(icns.constData() + 4), quint32(icns.size()));
    QStringList types;
    // The first chunk follows the 8-byte file header. A chunk is a four-letter type, a length and
    // the data, and the length counts the 8 bytes in front of the data.
    int at = 8;
    while (at + 8 <= icns.size()) {
        const quint32 length = qFromBigEndian<quint32>(icns.constData() + at + 4);
        // A length of 8 would mean a chunk without data, and a length of 0 would keep the loop on
        // the same spot forever.
        QVERIFY(length > 8 && at + int(length) <= icns.size());
        types << QString::fromLatin1(icns.mid(at, 4));
        // Naming the format makes data of another kind fail to decode instead of being recognised
        // by its content. A chunk of length 108 passes on 100 bytes.
        const QImage image = QImage::fromData(icns.mid(at + 8, int(length) - 8), "PNG");
        QVERIFY(!image.isNull());
        at += int(length);
    }
    // The loop stops when fewer than 8 bytes are left, so a short tail after the last chunk shows
    // up here.
    QCOMPARE(at, icns.size());
    // List comparison also checks the order and rejects extra or repeated chunks.
    QCOMPARE(types, QStringList({"icp4", "icp5", "icp6", "ic07", "ic08", "ic09"}));
}

void TestArtwork::windowsResourceScriptNamesIconAndManifest()
{
    const QString rc = QString::fromUtf8(resource(QStringLiteral(":/icon.rc")));
    QVERIFY(rc.contains(QLatin1String("IDI_ICON1 ICON")));
    QVERIFY(rc.contains(QLatin1String("\"icon.ico\"")));
    // In a resource script, 24 is the type number of a manifest and 1 is the id under which
    // Windows looks for the one of a program.
    QVERIFY(rc.contains(QLatin1String("1 24 \"nerlo.manifest\"")));

    // Read from the source tree, not from the resources. The macro must expand to a string
    // literal, as it is joined to the path at compile time.
    QFile manifest(QStringLiteral(NERLO_SOURCE_DIR "/src/qml/nerlo.manifest"));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(manifest.readAll());
    // With asInvoker the program starts with the rights of its caller and asks for no elevation;
    // version 6 of the common controls brings the themed look.
    QVERIFY(text.contains(QLatin1String("level=\"asInvoker\"")));
    QVERIFY(text.contains(QLatin1String("Microsoft.Windows.Common-Controls")));
    QVERIFY(text.contains(QLatin1String("version=\"6.0.0.0\"")));
}

QTEST_MAIN(TestArtwork)
#include "tst_artwork.moc"
