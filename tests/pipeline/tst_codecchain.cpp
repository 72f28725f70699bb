// The decisions made without a pipeline: which parser and decoder the caps a
// demuxer announces get (and "missing" when the desk lacks one), and which audio
// track plays for a viewer's languages.
#include "pipeline/audiotrackchoice.h"
#include "pipeline/codecchain.h"

#include <QtTest>

// Feeds caps strings, language codes and track lists to CodecChain and AudioTrackChoice and
// compares the plain values that come back; at most a parser and a decoder are made, and nothing
// is played. The slots ending in _data fill tables, and Qt Test runs the slot of the same name
// once for each row. GStreamer is initialised before the other slots run, because the caps and
// registry calls depend on it. One test changes the process-wide plugin registry and has to
// restore it, since the HEVC row relies on the same decoder.
class TestCodecChain : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }
    void chainForCaps_data();
    void chainForCaps();
    void missingDecoderIsNamed();
    void languagesCompareAsLanguages_data();
    void languagesCompareAsLanguages();
    void trackChoice_data();
    void trackChoice();
};

void TestCodecChain::chainForCaps_data()
{
    QTest::addColumn<QString>("caps");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("parser");
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<bool>("playable");
    // The kind travels as an int, so the table needs no registered metatype for the enum and a
    // mismatch is printed as a number.
    const int video = int(CodecChain::Kind::Video);
    const int audio = int(CodecChain::Kind::Audio);
    const int other = int(CodecChain::Kind::Other);
    QTest::newRow("H.264") << "video/x-h264, stream-format=byte-stream" << video << "h264parse"
                           << "avdec_h264" << true;
    QTest::newRow("HEVC") << "video/x-h265" << video << "h265parse"
                          << "avdec_h265" << true;
    QTest::newRow("MPEG-2") << "video/mpeg, mpegversion=2, systemstream=false" << video
                            << "mpegvideoparse"
                            << "avdec_mpeg2video" << true;
    QTest::newRow("MPEG-1 video") << "video/mpeg, mpegversion=1, systemstream=false" << video
                                  << "mpegvideoparse"
                                  << "avdec_mpeg2video" << true;
    QTest::newRow("AAC ADTS") << "audio/mpeg, mpegversion=4, stream-format=adts" << audio
                              << "aacparse"
                              << "avdec_aac" << true;
    QTest::newRow("AAC MPEG-2 ADTS")
        << "audio/mpeg, mpegversion=2, stream-format=adts" << audio << "aacparse"
        << "avdec_aac" << true;
    // Among the AAC rows the stream format picks the decoder: loas gets avdec_aac_latm, while adts
    // and raw both get avdec_aac. An mpegversion of 2 instead of 4 does not change the expected
    // chain.
    QTest::newRow("AAC LATM") << "audio/mpeg, mpegversion=4, stream-format=loas" << audio
                              << "aacparse"
                              << "avdec_aac_latm" << true;
    QTest::newRow("AAC raw (fMP4)")
        << "audio/mpeg, mpegversion=4, stream-format=raw" << audio << "aacparse"
        << "avdec_aac" << true;
    // With no layer to go by, mpg123audiodec is expected; layer=2 and layer=3 in the next two rows
    // lead to avdec_mp2float and avdec_mp3 behind the same parser.
    QTest::newRow("MPEG audio, layer unsaid")
        << "audio/mpeg, mpegversion=1" << audio << "mpegaudioparse"
        << "mpg123audiodec" << true;
    QTest::newRow("Layer II") << "audio/mpeg, mpegversion=1, layer=2" << audio << "mpegaudioparse"
                              << "avdec_mp2float" << true;
    QTest::newRow("Layer III") << "audio/mpeg, mpegversion=1, layer=3" << audio << "mpegaudioparse"
                               << "avdec_mp3" << true;
    QTest::newRow("AC-3") << "audio/x-ac3" << audio << "ac3parse"
                          << "avdec_ac3" << true;
    QTest::newRow("E-AC-3") << "audio/x-eac3" << audio << "ac3parse"
                            << "avdec_eac3" << true;
    // The kind is expected even where no chain exists: video/x-h266 still counts as video and
    // audio/x-dts as audio, though neither is playable.
    QTest::newRow("H.266: no chain") << "video/x-h266" << video << ""
                                     << "" << false;
    QTest::newRow("DTS: no chain") << "audio/x-dts" << audio << ""
                                   << "" << false;
    QTest::newRow("teletext") << "private/teletext" << other << ""
                              << "" << false;
}

void TestCodecChain::chainForCaps()
{
    QFETCH(QString, caps);
    QFETCH(int, kind);
    QFETCH(QString, parser);
    QFETCH(QString, decoder);
    QFETCH(bool, playable);
    // The temporary from toUtf8() lives until the end of this statement, long enough for the
    // parse. A string GStreamer cannot parse gives null, so a mistyped row stops at the next check
    // and not inside forCaps.
    GstCapsPtr parsed(gst_caps_from_string(caps.toUtf8().constData()));
    QVERIFY(parsed);
    const CodecChain::Choice choice = CodecChain::forCaps(parsed.get());
    QCOMPARE(int(choice.kind), kind);
    // The names are C strings that may be null; the fallback keeps a null pointer out of the
    // conversion.
    QCOMPARE(QString::fromLatin1(choice.parser ? choice.parser : ""), parser);
    QCOMPARE(QString::fromLatin1(choice.decoder ? choice.decoder : ""), decoder);
    QCOMPARE(choice.playable(), playable);
    // The media type is the text before the first comma: "video/mpeg, mpegversion=2,
    // systemstream=false" must give "video/mpeg". Caps without a comma are compared whole.
    QCOMPARE(choice.mediaType, caps.section(QLatin1Char(','), 0, 0));
    // A choice that calls itself playable must also be buildable, so these rows need the named
    // plugins installed where the test runs.
    if (playable) {
        const CodecChain::Elements made = CodecChain::make(choice, CodecChain::Pace::Playlist);
        QVERIFY(made.parser && made.decoder);
    }
}

// Takes the HEVC decoder out of the registry, asks for the chain while it is gone, and checks that
// the choice reports the decoder by name.
void TestCodecChain::missingDecoderIsNamed()
{
    GstRegistry* registry = gst_registry_get();
    // The lookup returns a reference of its own, which keeps the feature alive after its removal
    // so that it can be added back.
    GstObjectPtr<GstPluginFeature> feature(gst_registry_lookup_feature(registry, "avdec_h265"));
    QVERIFY(feature);
    gst_registry_remove_feature(registry, feature.get());
    GstCapsPtr caps(gst_caps_from_string("video/x-h265"));
    const CodecChain::Choice choice = CodecChain::forCaps(caps.get());
    // Restored before the checks, because a failing QVERIFY returns from the function at once and
    // would leave the decoder missing for the rest of the process.
    gst_registry_add_feature(registry, feature.get());
    QVERIFY(choice.missing);
    QVERIFY(!choice.playable());
    QCOMPARE(choice.missingName, QStringLiteral("avdec_h265"));
}

// One language can have three codes: German is de in two letters, and deu or ger in three. The
// rows expect these to match each other and letter case to be ignored.
void TestCodecChain::languagesCompareAsLanguages_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("de = deu") << "de"
                              << "deu" << true;
    QTest::newRow("de = ger (639-2/B)") << "de"
                                        << "ger" << true;
    QTest::newRow("deu = ger") << "deu"
                               << "ger" << true;
    QTest::newRow("DE = de") << "DE"
                             << "de" << true;
    QTest::newRow("fr = fre") << "fr"
                              << "fre" << true;
    QTest::newRow("en != de") << "en"
                              << "de" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
}

void TestCodecChain::languagesCompareAsLanguages()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(AudioTrackChoice::sameLanguage(a, b), same);
}

// The expected value is an index into tracks. The viewer's order outranks the track order: with
// tracks de, en and preferences en, de the result is 1. With it, deu the first preference finds
// nothing and deu matches de, giving 0. The UI language counts only after the preferences fail.
void TestCodecChain::trackChoice_data()
{
    QTest::addColumn<QStringList>("tracks");
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("ui");
    QTest::addColumn<int>("chosen");
    const QStringList deEn{"de", "en"};
    QTest::newRow("first preferred present") << deEn << QStringList{"en", "de"} << "fr" << 1;
    QTest::newRow("second preferred") << deEn << QStringList{"it", "deu"} << "fr" << 0;
    QTest::newRow("none preferred: UI language") << deEn << QStringList{"it"} << "en" << 1;
    QTest::newRow("nothing matches: first") << deEn << QStringList{"it"} << "fr" << 0;
    QTest::newRow("unknown languages: first")
        << QStringList{"", ""} << QStringList{"en"} << "en" << 0;
    // Falling back to the first track needs a track to exist; with an empty list the answer is -1,
    // not 0.
    QTest::newRow("no track") << QStringList() << QStringList{"en"} << "en" << -1;
}

void TestCodecChain::trackChoice()
{
    QFETCH(QStringList, tracks);
    QFETCH(QStringList, preferred);
    QFETCH(QString, ui);
    QFETCH(int, chosen);
    QCOMPARE(AudioTrackChoice::choose(tracks, preferred, ui), chosen);
}

QTEST_APPLESS_MAIN(TestCodecChain)
#include "tst_codecchain.moc"
