// What the current pipeline plays, told to the application, and the languages
// every pipeline prefers, without a window or a stream: pipeline objects that
// announce the tracks and streams a test gives them, and the shared fake host that
// records what it was told. A track a preference chose is kept for the next
// endpoints (and handed to a standby made before), the viewer's key steps to the
// next track and has its language remembered, a new link's list wins, and a stream
// of sound only is told as such until one with a picture plays.
#include "fakeplaybackhost.h"
#include "manager/trackreport.h"
#include "pipeline/pipelinehelper.h"

#include <QtTest>

namespace {

// A pipeline object with the tracks and streams the test says it has.
class TrackHelper : public PipelineHelper
{
public:
    TrackHelper(QStringList tracks, int current) : m_tracks(std::move(tracks)), m_current(current)
    {}
    GstElement* pipeline() override { return nullptr; }
    void releasePipeline() override {}
    void setMute(bool) override {}
    void setVolume(float) override {}
    bool streamsKnown() const override { return m_known; }
    bool hasVideo() const override { return m_video; }
    bool hasAudio() const override { return true; }
    QStringList audioTracks() const override { return m_tracks; }
    int currentAudioTrack() const override { return m_current; }
    void setPreferredAudioLanguages(const QStringList& languages) override
    {
        preferred = languages;
    }
    void selectNextAudioTrack() override { m_current = (m_current + 1) % m_tracks.size(); }

    void announce(bool video)
    {
        m_known = true;
        m_video = video;
    }
    QStringList preferred; // as last handed over

private:
    QStringList m_tracks;
    int m_current;
    bool m_known = false;
    bool m_video = true;
};

} // namespace

class TestTrackReport : public QObject
{
    Q_OBJECT
private slots:
    void preferenceOrder_data();
    void preferenceOrder();
    void trackIsToldAndKeptWhenPreferred_data();
    void trackIsToldAndKeptWhenPreferred();
    void viewerStepsToTheNextTrack();
    void soundOnlyIsToldOnce();
};

void TestTrackReport::preferenceOrder_data()
{
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QStringList>("preference");

    QTest::newRow("none") << QStringList() << QString() << QStringList();
    QTest::newRow("link, then remembered")
        << QStringList{"de", "en"} << "fr" << QStringList{"de", "en", "fr"};
    QTest::newRow("the same language once")
        << QStringList{"de", "deu", "ger"} << "de" << QStringList{"de"};
    QTest::newRow("remembered alone") << QStringList() << "eng" << QStringList{"eng"};
}

void TestTrackReport::preferenceOrder()
{
    QFETCH(QStringList, link);
    QFETCH(QString, remembered);
    QFETCH(QStringList, preference);

    FakePlaybackHost host;
    TrackReport report(&host);
    report.setRemembered(remembered);
    report.setLinkLanguages(link);
    QCOMPARE(report.preference(), preference);
}

void TestTrackReport::trackIsToldAndKeptWhenPreferred_data()
{
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QStringList>("preference");
    QTest::addColumn<bool>("kept");

    QTest::newRow("a preferred track is kept first")
        << QStringList{"en"} << 1 << "en (2 of 2)" << QStringList{"en"} << true;
    QTest::newRow("the second preference, kept first")
        << QStringList{"fr", "en"} << 1 << "en (2 of 2)" << QStringList{"en", "fr"} << true;
    QTest::newRow("a track nobody asked for is not kept")
        << QStringList{"fr"} << 0 << "de (1 of 2)" << QStringList{"fr"} << false;
    QTest::newRow("no track playing")
        << QStringList{"en"} << -1 << "" << QStringList{"en"} << false;
}

void TestTrackReport::trackIsToldAndKeptWhenPreferred()
{
    QFETCH(QStringList, link);
    QFETCH(int, current);
    QFETCH(QString, told);
    QFETCH(QStringList, preference);
    QFETCH(bool, kept);

    FakePlaybackHost host;
    TrackReport report(&host);
    report.setLinkLanguages(link);
    TrackHelper playing({"de", "en"}, current);
    TrackHelper standby({"de", "en"}, 0);
    report.tracksChanged(&playing, &standby);
    QCOMPARE(host.tracks, QStringList{told});
    QCOMPARE(report.preference(), preference);
    // A standby made before the language was kept plays it when it takes over.
    QCOMPARE(standby.preferred, kept ? preference : QStringList());

    // A new link's list wins over the language kept.
    report.setLinkLanguages({"fr"});
    QCOMPARE(report.preference(), QStringList{"fr"});
}

void TestTrackReport::viewerStepsToTheNextTrack()
{
    FakePlaybackHost host;
    TrackReport report(&host);
    TrackHelper single({"de"}, 0);
    QTest::ignoreMessage(QtDebugMsg, "No other audio track to step to");
    report.selectNext(&single, nullptr);
    QVERIFY(host.chosen.isEmpty());

    TrackHelper two({"de", "en"}, 0);
    report.selectNext(&two, nullptr);
    QCOMPARE(two.currentAudioTrack(), 1);
    QCOMPARE(host.chosen, QStringList{"en"});
    QCOMPARE(report.preference(), QStringList{"en"});

    // A track without a language is played, but there is nothing to keep.
    TrackHelper unnamed({"track 1", "track 2"}, 0);
    report.selectNext(&unnamed, nullptr);
    QCOMPARE(unnamed.currentAudioTrack(), 1);
    QCOMPARE(host.chosen, QStringList{"en"});
    report.selectNext(nullptr, nullptr); // nothing plays: nothing happens
}

void TestTrackReport::soundOnlyIsToldOnce()
{
    FakePlaybackHost host;
    TrackReport report(&host);
    TrackHelper helper({"de"}, 0);
    report.streamsAnnounced(&helper); // not announced yet
    QVERIFY(host.audioOnlyReports.isEmpty());
    helper.announce(false);
    QTest::ignoreMessage(QtDebugMsg, "The stream is one of sound only");
    report.streamsAnnounced(&helper);
    report.streamsAnnounced(&helper);
    QCOMPARE(host.audioOnlyReports, QList<bool>{true});
    QTest::ignoreMessage(QtDebugMsg, "The stream has a picture");
    report.nothingPlays();
    QCOMPARE(host.audioOnlyReports, (QList<bool>{true, false}));
    QCOMPARE(host.tracks, QStringList{QString()});
    report.nothingPlays();
    QCOMPARE(host.audioOnlyReports, (QList<bool>{true, false}));
}

QTEST_GUILESS_MAIN(TestTrackReport)
#include "tst_trackreport.moc"
