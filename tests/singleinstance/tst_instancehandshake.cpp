// The handshake bytes a later start sends, and what the primary accepts. The
// bytes are built and read without Qt (handover/handshakebytes.h), so that the
// hand-over without Qt shares them; they are read here against QDataStream, the
// format's reference.
#include "handover/handshakebytes.h"
#include "singleinstance/instancehandshake.h"

#include <QDataStream>
#include <QtTest>

// Checks the encoding from both ends: bytes from build and buildBody are compared with a fixed
// layout, and hand-made or damaged bodies are fed to decodeBody, accepts, parseBody and
// bodyLength. The table-driven checks take their rows from the function of the same name ending in
// _data, which Qt Test runs first. Where a QDataStream serves as reference, both readers get the
// same bytes and must agree on values as well as on failure. The tests share only the constant
// channel name, so they can run in any order.
class TestInstanceHandshake : public QObject
{
    Q_OBJECT
private slots:
    void handshakeForChannelNameIsByteExact();
    void acceptsOnlyMatchingNameAndChecksum_data();
    void acceptsOnlyMatchingNameAndChecksum();
    void truncatedBodyIsNotDecoded();
    void bodyIsReadAsQDataStreamReadsIt_data();
    void bodyIsReadAsQDataStreamReadsIt();
    void headerIsReadAsQDataStreamReadsIt_data();
    void headerIsReadAsQDataStreamReadsIt();
};

namespace {
// The byte offsets used below (48, 49, 53) and the cut points of the truncated rows hold only for
// a name of 44 Latin-1 characters; a name of another length moves them all.
const QString channel = QStringLiteral("k3q+Zr8mJ0vN1x_abcdefghijklmnopqrstuvwxyz01=");
}

void TestInstanceHandshake::handshakeForChannelNameIsByteExact()
{
    QCOMPARE(channel.size(), 44);
    const QByteArray bytes = instancehandshake::build(channel, instancehandshake::MessageLink, 7);
    // 8 header bytes plus a body of 4 (name length) + 44 (name) + 1 (kind) + 4 (instance number) +
    // 2 (checksum) = 55.
    QCOMPARE(bytes.size(), 63);

    // 8-byte big-endian length header announcing the 55-byte body.
    QCOMPARE(bytes.left(8), QByteArray::fromHex("0000000000000037"));
    const QByteArray body = bytes.mid(8);
    QCOMPARE(body.size(), 55);
    // 0x2c is 44, the name's length in bytes.
    QCOMPARE(body.left(4), QByteArray::fromHex("0000002c"));
    QCOMPARE(body.mid(4, 44), channel.toLatin1());
    QCOMPARE(quint8(body.at(48)), quint8(3));
    QCOMPARE(body.mid(49, 4), QByteArray::fromHex("00000007"));
    // The checksum covers everything before itself: 55 - 2 = 53 bytes, without the 8-byte header.
    const quint16 expected = qChecksum(body.constData(), 53);
    // The high byte comes first. The quint8 casts matter where char is signed: a byte of 0x80 or
    // more would otherwise widen to a negative int and set all the upper bits.
    QCOMPARE(quint16((quint8(body.at(53)) << 8) | quint8(body.at(54))), expected);
}

void TestInstanceHandshake::acceptsOnlyMatchingNameAndChecksum_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");

    const QByteArray good =
        instancehandshake::buildBody(channel, instancehandshake::MessageLink, 1);
    QTest::newRow("valid") << good << true;

    QByteArray flipped = good;
    // Writing through operator[] detaches the copy, so the valid row keeps its own bytes.
    flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 0x01);
    QTest::newRow("checksum off by one bit") << flipped << false;

    // buildBody gives this body a checksum of its own, so the name is what has to get it refused.
    QTest::newRow("other channel")
        << instancehandshake::buildBody(QStringLiteral("someone-else"),
                                        instancehandshake::MessageLink, 1)
        << false;

    // A name with a zero byte and trailing garbage reads up to the zero.
    QByteArray padded;
    {
        QDataStream writer(&padded, QIODevice::WriteOnly);
        writer.setVersion(QDataStream::Qt_5_6);
        // The explicit size 5 keeps the zero byte; without it the literal would end there and add
        // nothing. The name is written with length 44 + 5 = 49.
        writer << (channel.toLatin1() + QByteArray("\0junk", 5)) << qint8(3) << qint32(2);
        // The stream has already put 4 + 49 + 1 + 4 = 58 bytes into padded, and the checksum is
        // taken over exactly those, so it must be written last.
        writer << quint16(qChecksum(padded.constData(), uint(padded.size())));
    }
    QTest::newRow("name zero-terminated") << padded << true;
}

void TestInstanceHandshake::acceptsOnlyMatchingNameAndChecksum()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QCOMPARE(instancehandshake::accepts(instancehandshake::decodeBody(body), channel), accepted);
}

void TestInstanceHandshake::truncatedBodyIsNotDecoded()
{
    const QByteArray good =
        instancehandshake::buildBody(channel, instancehandshake::MessageLink, 1);
    const instancehandshake::Body body = instancehandshake::decodeBody(good.left(20));
    QVERIFY(!body.decoded);
    QVERIFY(!instancehandshake::accepts(body, channel));
}

void TestInstanceHandshake::bodyIsReadAsQDataStreamReadsIt_data()
{
    QTest::addColumn<QByteArray>("body");

    // Four different bytes in the instance number make a wrong byte order show up.
    const QByteArray good =
        instancehandshake::buildBody(channel, instancehandshake::SecondaryStart, 0x01020304);
    QTest::newRow("valid") << good;
    QTest::newRow("trailing bytes") << good + QByteArrayLiteral("more");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray(1, '\x7f');
    QTest::newRow("short length") << good.left(3);
    QTest::newRow("name cut") << good.left(20);
    // 4 + 44 = 48 bytes end right after the name. The next two rows stop two bytes into the
    // instance number and one byte into the checksum.
    QTest::newRow("kind missing") << good.left(48);
    QTest::newRow("instance cut") << good.left(51);
    QTest::newRow("checksum cut") << good.left(54);
    // QDataStream writes a null byte array as length 0xffffffff and an empty one as length 0; this
    // row and the next keep the two apart.
    QTest::newRow("null name") << QByteArray::fromHex("ffffffff"
                                                      "03"
                                                      "00000009"
                                                      "abcd");
    QTest::newRow("empty name") << QByteArray::fromHex("00000000"
                                                       "fe"
                                                       "ffffffff"
                                                       "1234");
    QTest::newRow("name longer than the body") << QByteArray::fromHex("7fffffff"
                                                                      "0102030405");
    QTest::newRow("negative kind")
        << instancehandshake::buildBody(channel, instancehandshake::ConnectionKind(-5), 7);
}

void TestInstanceHandshake::bodyIsReadAsQDataStreamReadsIt()
{
    QFETCH(QByteArray, body);
    QDataStream reader(body);
    reader.setVersion(QDataStream::Qt_5_6);
    QByteArray name;
    qint8 kind = 0;
    qint32 instance = 0;
    quint16 checksum = 0;
    reader >> name >> kind >> instance >> checksum;

    const handshakebytes::Body parsed =
        handshakebytes::parseBody(body.constData(), std::size_t(body.size()));
    // The fields are compared on failed rows too, so parseBody must leave behind what the stream
    // does: with the instance number cut, the name and kind read before it still count.
    QCOMPARE(parsed.decoded, reader.status() == QDataStream::Ok);
    QCOMPARE(QByteArray::fromStdString(parsed.name), name);
    // QByteArray's == treats null and empty as equal, so nullness needs its own check.
    QCOMPARE(parsed.nameIsNull, name.isNull());
    QCOMPARE(parsed.kind, kind);
    QCOMPARE(parsed.instanceNumber, quint32(instance));
    QCOMPARE(parsed.checksum, checksum);
    // The computed checksum leaves out the last two bytes of whatever was passed in, not of the
    // decoded fields: with four trailing bytes it spans 59 - 2 = 57. Below two bytes the
    // subtraction would go negative and wrap as uint.
    if (body.size() >= 2)
        QCOMPARE(parsed.computedChecksum, qChecksum(body.constData(), uint(body.size() - 2)));

    const instancehandshake::Body decoded = instancehandshake::decodeBody(body);
    QCOMPARE(decoded.name.isNull(), name.isNull());
    QCOMPARE(decoded.name, name);
}

void TestInstanceHandshake::headerIsReadAsQDataStreamReadsIt_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("real length") << QByteArray::fromHex("0000000000000037") << true;
    // Zero passes as a length; it is the empty body that then fails to decode, as the "empty" body
    // row checks.
    QTest::newRow("zero") << QByteArray::fromHex("0000000000000000") << true;
    QTest::newRow("largest accepted") << QByteArray::fromHex("0000000000000400") << true;
    // 0x401 is 1025, one above the limit of 1024. The stream reads it without error, so the
    // refusal is bodyLength's own rule.
    QTest::newRow("one beyond") << QByteArray::fromHex("0000000000000401") << false;
    QTest::newRow("negative") << QByteArray::fromHex("ffffffffffffffff") << false;
    QTest::newRow("short") << QByteArray::fromHex("00000000000037") << false;
}

void TestInstanceHandshake::headerIsReadAsQDataStreamReadsIt()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, accepted);
    QDataStream reader(header);
    reader.setVersion(QDataStream::Qt_5_6);
    qint64 length = -1;
    reader >> length;

    const std::optional<std::int64_t> parsed =
        handshakebytes::bodyLength(header.constData(), std::size_t(header.size()));
    QCOMPARE(parsed.has_value(), accepted);
    // Refused rows have no parsed value to dereference, so the lengths are compared only for
    // accepted ones.
    if (accepted)
        QCOMPARE(qint64(*parsed), length);
}

// No application object is created; these checks work on bytes in memory and need no event loop.
QTEST_APPLESS_MAIN(TestInstanceHandshake)
#include "tst_instancehandshake.moc"
