// The handshake bytes a later start sends, and what the primary accepts.
#include "singleinstance/instancehandshake.h"

#include <QDataStream>
#include <QtTest>

// Checks the handshake format from both ends, without a socket or a running primary. One test
// compares a built handshake with fixed offsets and values, so a change on the building side shows
// even if the decoder changes with it. The others pass bodies without the length header through
// decodeBody and then accepts, each body being intact or spoilt in one way. All of them share one
// channel name.
class TestInstanceHandshake : public QObject
{
    Q_OBJECT
private slots:
    void handshakeForChannelNameIsByteExact();
    void acceptsOnlyMatchingNameAndChecksum_data();
    void acceptsOnlyMatchingNameAndChecksum();
    void truncatedBodyIsNotDecoded();
};

namespace {
const QString channel = QStringLiteral("k3q+Zr8mJ0vN1x_abcdefghijklmnopqrstuvwxyz01=");
}

void TestInstanceHandshake::handshakeForChannelNameIsByteExact()
{
    QCOMPARE(channel.size(), 44);
    const QByteArray bytes = instancehandshake::build(channel, instancehandshake::MessageLink, 7);
    QCOMPARE(bytes.size(), 63);

    // 8-byte big-endian length header announcing the 55-byte body.
    QCOMPARE(bytes.left(8), QByteArray::fromHex("0000000000000037"));
    const QByteArray body = bytes.mid(8);
    QCOMPARE(body.size(), 55);
    QCOMPARE(body.left(4), QByteArray::fromHex("0000002c"));
    QCOMPARE(body.mid(4, 44), channel.toLatin1());
    QCOMPARE(quint8(body.at(48)), quint8(3));
    QCOMPARE(body.mid(49, 4), QByteArray::fromHex("00000007"));
    // The checksum covers the body up to itself, 4 + 44 + 1 + 4 = 53 bytes, and follows high byte
    // first.
    const quint16 expected = qChecksum(body.constData(), 53);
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
    flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 0x01);
    QTest::newRow("checksum off by one bit") << flipped << false;

    // This body carries a checksum matching its own content, so only the name can get it refused.
    QTest::newRow("other channel")
        << instancehandshake::buildBody(QStringLiteral("someone-else"),
                                        instancehandshake::MessageLink, 1)
        << false;

    // A name with a zero byte and trailing garbage reads up to the zero.
    QByteArray padded;
    {
        QDataStream writer(&padded, QIODevice::WriteOnly);
        writer.setVersion(QDataStream::Qt_5_6);
        writer << (channel.toLatin1() + QByteArray("\0junk", 5)) << qint8(3) << qint32(2);
        // The stream appends to the array at once, so the checksum covers the 58 bytes written so
        // far: 4 for the length, 49 for the name with its junk, 1 and 4.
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
    // The length field announces 44 name bytes, but only 16 follow it here.
    const instancehandshake::Body body = instancehandshake::decodeBody(good.left(20));
    QVERIFY(!body.decoded);
    QVERIFY(!instancehandshake::accepts(body, channel));
}

QTEST_APPLESS_MAIN(TestInstanceHandshake)
#include "tst_instancehandshake.moc"
