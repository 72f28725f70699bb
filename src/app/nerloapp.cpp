/*
 * Runs the application object of the viewer: it takes launch links, keeps the state they build up,
 * and hands that state on to the window and the pipelines. LaunchUrl reads a link without side
 * effects, and apply() then writes its log lines, changes the settings and the endpoint list,
 * announces the new endpoints, pushes the settings through the bridge and asks for a pipeline
 * restart, in that order. Links arrive from a second start's message, from direct calls or from
 * the simulator, and share one path. State from earlier links stays unless a later one changes it.
 * Calls about the window go to QmlBridge and tracing goes to PacketTracer.
 */
#include "app/nerloapp.h"
#include "app/launchurl.h"
#include "app/packettracer.h"
#include "app/qmlbridge.h"
#include "core/credentialredaction.h"
#include "launch/instancesettings.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QTimer>

namespace {

// A second start's message is its program path, a blank and the link: past a
// link's bound and a long path it is not written to the log whole.
constexpr int maximumLoggedMessage = LaunchUrl::maximumLinkLength + 4096;

// The test pattern and simulation modes act once, in the first seconds after
// start-up, from single-shot timers that belong to the application object. The
// timers are precise: Qt's default coarse timers may fire up to 5 % early.
constexpr int testPatternDelayMs = 2000;
constexpr int simulatedUrlDelayMs = 100;
constexpr int statisticsStepMs = 4000;
constexpr int statisticsIterations = 4;

QString redacted(const QString& text)
{
    return CredentialRedaction::redacted(text);
}

// Written as the reading of the link said it, under the application's name.
void write(const QList<LaunchUrl::LogLine>& lines)
{
    for (const LaunchUrl::LogLine& line : lines) {
        switch (line.type) {
        case QtWarningMsg:
            // The text was already formed by a QDebug stream when the link was read, so its inner
            // quotes are in place. Without noquote() the whole line would be quoted and its quotes
            // escaped a second time.
            qWarning().noquote() << line.text;
            break;
        case QtCriticalMsg:
            qCritical().noquote() << line.text;
            break;
        default:
            qDebug().noquote() << line.text;
            break;
        }
    }
}

// The part before the first colon: "ignoreCertificateErrors:x" gives "ignoreCertificateErrors",
// and a key without a colon comes back whole.
QString keyName(const QString& key)
{
    return key.section(QLatin1Char(':'), 0, 0);
}

// The time-out and the certificate flag are left out on purpose of the comparison: both are set
// after the link is read, so the same address with another time-out still counts as a repeat. A
// new field that tells two streams apart has to be added here, or the second stream is never
// listed.
bool sameEndpoint(const HostPortSetting& a, const HostPortSetting& b)
{
    return a.protocol == b.protocol && a.host == b.host && a.port == b.port &&
           a.source == b.source && a.redundantHost == b.redundantHost &&
           a.redundantPort == b.redundantPort && a.redundantSource == b.redundantSource &&
           a.redundantIface == b.redundantIface;
}

// The comparison is case-sensitive, which is enough because LaunchUrl stores schemes in lower
// case.
bool isHttpProtocol(const QString& protocol)
{
    return protocol == QLatin1String("http") || protocol == QLatin1String("https");
}

// A made-up byte total: 0 to 32767, times 1000.
ulong randomTotal()
{
    return ulong(QRandomGenerator::global()->bounded(32768)) * 1000;
}

} // namespace

// The tracer gets a plain pointer to the bridge, so the bridge must exist first. Members are
// initialised in the order the class declares them, not in the order written here, so m_bridge has
// to stay declared before m_tracer; it then also outlives it.
NerloApp::NerloApp(int& argc, char** argv)
    : GuardedApplication(argc, argv, instancesettings::secondariesAllowed,
                         instancesettings::guardOptions, instancesettings::linkTimeoutMs,
                         QString()),
      m_bridge(std::make_unique<QmlBridge>()),
      m_tracer(std::make_unique<PacketTracer>(m_bridge.get()))
{
    connect(m_bridge.get(), &QmlBridge::settingsWanted, this, &NerloApp::applyQmlSettings);
}

// Defined here because unique_ptr needs the complete QmlBridge and PacketTracer types to delete
// them.
NerloApp::~NerloApp() = default;

// Launch URL handling: LaunchUrl reads the link, this applies it.

HostPortSetting NerloApp::firstEndpointOf(const QString& url)
{
    // Only looks: nothing is applied and the lines of the reading are dropped. A link that names
    // no endpoint gives a default-constructed HostPortSetting.
    return LaunchUrl::parse(url).endpoints().value(0);
}

void NerloApp::parseUrlQuery(const QString& url)
{
    apply(LaunchUrl::parse(url));
}

void NerloApp::parseUrlQuery(const QUrl& url)
{
    apply(LaunchUrl::parse(url));
}

void NerloApp::apply(const LaunchUrl& link)
{
    write(link.lines);
    if (!link.applies)
        return;

    // Certificate errors are let pass for the link that says so only: every link
    // starts from the configuration's value, not from what an earlier link said.
    const QString certificateKey = QStringLiteral("ignoreCertificateErrors");
    // The configuration's value is saved once, before the first applied link can overwrite it in
    // m_settings. The configuration therefore has to be in m_settings before that link; what is
    // loaded later does not reach the saved value.
    if (!m_launchUrlParsed) {
        m_launchUrlParsed = true;
        m_configuredIgnoreCertificateErrors = m_settings.value(certificateKey);
    }
    for (const QString& key : m_settings.keys()) {
        // Compared without its flag, so that "ignoreCertificateErrors:x" goes too. The loop walks
        // the list that keys() returned, so removing entries does not disturb it.
        if (keyName(key) == certificateKey)
            m_settings.remove(key);
    }
    if (!m_configuredIgnoreCertificateErrors.isEmpty())
        m_settings.insert(certificateKey, m_configuredIgnoreCertificateErrors);

    // New endpoints are appended, so the old size marks where this link's begin. With 2 listed and
    // a link naming 3, one of them a repeat, the list grows to 4 and entries 2 and 3 are
    // announced.
    const int firstNew = m_hostPortSettings.size();
    for (const LaunchUrl::Item& item : link.items) {
        write(item.lines);
        if (item.setting)
            m_settings.insert(item.key, item.value);
        switch (item.action) {
        case LaunchUrl::Action::None:
            break;
        case LaunchUrl::Action::Endpoint: {
            HostPortSetting endpoint = item.endpoint;
            // Together with the Timeout case this makes the position of a timeout item irrelevant.
            // In globalUrl, timeout=5, failoverUrl, the first endpoint gets 5 from the loop over
            // the list and the second gets it here.
            endpoint.timeoutSeconds = m_timeoutSeconds;
            bool listed = false;
            for (const HostPortSetting& known : qAsConst(m_hostPortSettings))
                listed = listed || sameEndpoint(known, endpoint);
            if (listed)
                qDebug() << "Endpoint already listed, not added again: " << redacted(item.value);
            else
                m_hostPortSettings.append(endpoint);
            break;
        }
        case LaunchUrl::Action::NativePlayerSource:
            m_nativePlayerSource = item.text;
            break;
        case LaunchUrl::Action::Trace:
            m_trace = item.text;
            break;
        case LaunchUrl::Action::Timeout:
            m_timeoutSeconds = item.timeoutSeconds;
            for (HostPortSetting& endpoint : m_hostPortSettings)
                endpoint.timeoutSeconds = item.timeoutSeconds;
            break;
        case LaunchUrl::Action::RefusedTimeout:
            m_timeoutSeconds = 0.0;
            break;
        case LaunchUrl::Action::PerfLog:
            emit perfLogSignal();
            break;
        case LaunchUrl::Action::MulticastInterface:
            // This changes the environment of the whole process, and a later link without the key
            // leaves the value as it is.
            qputenv("NERLO_MULTICAST_INTERFACE", item.interfaceName);
            break;
        case LaunchUrl::Action::FailureMessageUrl:
            m_failureMessageUrl = item.text;
            break;
        case LaunchUrl::Action::MaximumFailureCount:
            // A value that is not a whole number, such as "abc", arrives here as 0.
            m_maximumFailureCount = item.failureCount;
            break;
        case LaunchUrl::Action::AppLog:
            emit appLogSignal();
            break;
        case LaunchUrl::Action::GstLog:
            emit gstLogSignal(item.text);
            break;
        case LaunchUrl::Action::WebinarId:
            emit webinarIdSignal(item.text);
            break;
        case LaunchUrl::Action::AudioLanguages:
            emit audioLanguageSignal(item.languages);
            break;
        }
    }

    // Only logged: a link with just a failoverUrl or a timeout is still applied and still restarts
    // the pipeline.
    if (!link.namesGlobalUrl)
        qCritical() << "url query has no globalUrl item";

    // This must wait until all items are applied, since a timeout or certificate item may follow
    // the endpoint it affects.
    announceEndpointsFrom(firstNew);
    applyQmlSettings();

    qDebug() << "Restarting pipeline";
    emit restartPipeline();
}

void NerloApp::announceEndpointsFrom(int firstNew)
{
    // The link's own flag, wherever in it the key stood, goes with its HTTP
    // endpoints; those of earlier links keep theirs.
    const bool ignoreErrors = ignoreCertificateErrors();
    for (int i = firstNew; i < m_hostPortSettings.size(); ++i) {
        HostPortSetting& endpoint = m_hostPortSettings[i];
        // Stored in the list as well as sent. With the flag on, an https endpoint gets true and an
        // rtp endpoint false.
        endpoint.ignoreCertificateErrors = ignoreErrors && isHttpProtocol(endpoint.protocol);
        emit addHostPortSettings(endpoint.host, endpoint.port, endpoint.timeoutSeconds,
                                 endpoint.protocol, endpoint.ignoreCertificateErrors,
                                 endpoint.source, endpoint.redundantHost, endpoint.redundantPort,
                                 endpoint.redundantSource, endpoint.redundantIface);
    }
}

void NerloApp::handleInstanceMessage(uint instanceId, const QByteArray& message)
{
    Q_UNUSED(instanceId)
    // Cut short, a redaction could miss the end of a password: too long, only
    // the size is written.
    if (message.size() > maximumLoggedMessage)
        qDebug() << "Message received: " << message.size() << "bytes, too long to show";
    else
        qDebug() << "Message received: " << redacted(QString::fromUtf8(message)).toUtf8();
    // A message without a blank carries no link. Past this check split() gives at least two
    // pieces, so at(1) exists; if it is empty, it is read as a link without a query and changes
    // nothing.
    if (!message.contains(' '))
        return;
    const QList<QByteArray> pieces = message.split(' ');
    if (pieces.at(1).size() > maximumLoggedMessage)
        qDebug() << "Messages split: " << pieces.at(1).size() << "bytes, too long to show";
    else
        qDebug() << "Messages split: " << redacted(QString::fromUtf8(pieces.at(1))).toUtf8();
    parseUrlQuery(QString::fromUtf8(pieces.at(1)));
}

bool NerloApp::ignoreCertificateErrors() const
{
    // Read as the window reads it for its web panels.
    const QString text =
        m_settings.value(QStringLiteral("ignoreCertificateErrors")).trimmed().toLower();
    // Anything else means no, including "0", an empty value and a missing key.
    return text == QLatin1String("true") || text == QLatin1String("1") ||
           text == QLatin1String("yes") || text == QLatin1String("on");
}

QByteArray NerloApp::selectInterface(const QString& value, const QString& platform)
{
    // For "list:Win(eth0),OSX(en0)" the platform "OSX" gives "en0", while "Linux" matches nothing
    // and gives "Win(eth0),OSX(en0)". The name is only returned here; apply() is what puts a
    // link's choice into the environment.
    const LaunchUrl::InterfaceChoice choice = LaunchUrl::selectInterface(value, platform);
    write(choice.lines);
    return choice.name;
}

// The bridge into the window.

QQmlApplicationEngine* NerloApp::engine() const
{
    return m_bridge->engine();
}

void NerloApp::setEngine(QQmlApplicationEngine* engine)
{
    m_bridge->setEngine(engine);
}

bool NerloApp::qmlReady() const
{
    return m_bridge->ready();
}

int NerloApp::qmlRetryCount() const
{
    return m_bridge->retryCount();
}

void NerloApp::qmlObjectCreated(QObject* obj, QUrl objUrl)
{
    Q_UNUSED(obj)
    Q_UNUSED(objUrl)
    if (qEnvironmentVariableIsSet("NERLO_PRINT_NETWORKING"))
        printNetworkInterfaces();
    // Before the settings, so that a launch URL setting the same thing wins.
    m_bridge->windowCreated();
    // Links applied before the window existed left their values in the members, and this hands
    // them over.
    applyQmlSettings();
    // What plays may have been named while the window was being made.
    m_bridge->showWhatPlays();
}

void NerloApp::applyQmlSettings()
{
    // The protocol is that of the first endpoint listed, not of the newest link's, and is empty
    // while none is listed.
    m_bridge->applySettings(
        m_settings, m_hostPortSettings.isEmpty() ? QString() : m_hostPortSettings.first().protocol,
        m_nativePlayerSource);
}

void NerloApp::setQmlSetting(const QString& key, const QString& value, bool open)
{
    m_bridge->setSetting(key, value, open);
}

void NerloApp::setQmlSetting(const QString& key, const QString& value)
{
    m_bridge->setSetting(key, value, false);
}

void NerloApp::invokeQmlSetter(const QString& key, const QString& value, bool open)
{
    m_bridge->invokeSetter(key, value, open);
}

void NerloApp::onStatistics(ulong audio0, ulong audio1, ulong video0, ulong video1)
{
    m_bridge->showStatistics(audio0, audio1, video0, video1);
}

void NerloApp::onRepairStatistics(quint64 recovered, quint64 unrecovered)
{
    m_bridge->showRepairStatistics(recovered, unrecovered);
}

void NerloApp::clearRepairStatistics()
{
    m_bridge->clearRepairStatistics();
}

void NerloApp::openFailurePage()
{
    // A refused failureMessageUrl leaves the member alone, so a page accepted from an earlier link
    // stays in use.
    m_bridge->openFailurePage(m_failureMessageUrl);
}

void NerloApp::onAudioTrack(const QString& track)
{
    m_bridge->showAudioTrack(track);
}

void NerloApp::onMulticastSource(const QString& source)
{
    m_bridge->showMulticastSource(source);
}

void NerloApp::onPathHealth(const QString& health)
{
    m_bridge->showPathHealth(health);
}

void NerloApp::onAudioOnly(bool audioOnly)
{
    m_bridge->showAudioOnly(audioOnly);
}

void NerloApp::audioLanguageChosen(const QString& language)
{
    m_bridge->audioLanguageChosen(language);
}

void NerloApp::rememberViewerState(const QString& path)
{
    m_bridge->rememberViewerState(path);
}

void NerloApp::saveViewerState()
{
    m_bridge->saveViewerState();
}

QString NerloApp::rememberedAudioLanguage() const
{
    return m_bridge->rememberedAudioLanguage();
}

// Packet trace mode and network report.

void NerloApp::startTrace()
{
    // An applied link's trace item fills m_trace, so a link meant to choose what is traced has to
    // be applied before this call.
    m_tracer->start(m_trace);
}

void NerloApp::printNetworkInterfaces()
{
    PacketTracer::printNetworkInterfaces();
}

// Test pattern and simulation modes: ways to try the viewer without a real
// broadcast.

void NerloApp::armTestPattern(bool useTestPattern)
{
    qDebug() << "Use test pattern: " << useTestPattern;
    if (!useTestPattern)
        return;
    qDebug() << "Establishing timer for test pattern";
    QTimer::singleShot(testPatternDelayMs, Qt::PreciseTimer, this, &NerloApp::runTestPattern);
}

void NerloApp::runTestPattern()
{
    qDebug() << "Running the test pattern";
    // The pattern is announced before the restart, so that it is known when the restart is asked
    // for.
    emit setTestPattern(QStringLiteral("ball"));
    emit restartPipeline();
}

void NerloApp::startProtocolHandlerSimulation(const QString& url)
{
    if (url.isEmpty())
        return;
    qDebug() << "Using protocol handler simulator";
    // Kept in a member because the caller's string may be gone when the timer fires. A second call
    // within the delay replaces it, and both timers then read the newer link.
    m_simulatedUrl = url;
    QTimer::singleShot(simulatedUrlDelayMs, Qt::PreciseTimer, this, [this] {
        parseUrlQuery(m_simulatedUrl);
        // apply() returns early for a link that is too long or has no query; this emit asks for a
        // restart even then.
        emit restartPipeline();
    });
}

void NerloApp::startStatisticsSimulation(bool simulateStats)
{
    qDebug() << "Seeing about simulating stats: " << simulateStats;
    if (!simulateStats)
        return;
    // All timers are armed at once, at 4, 8, 12 and 16 seconds, and each captures its own copy of
    // k. The 4 in the log text is written out and has to change along with statisticsIterations.
    for (int k = 1; k <= statisticsIterations; ++k) {
        QTimer::singleShot(statisticsStepMs * k, Qt::PreciseTimer, this, [this, k] {
            qDebug() << "Simulating statistics, iteration: " << k << " of 4";
            // The totals are drawn afresh each time, so they may fall from one iteration to the
            // next, unlike a running count.
            const ulong audio0 = randomTotal();
            const ulong audio1 = randomTotal();
            const ulong video0 = randomTotal();
            const ulong video1 = randomTotal();
            onStatistics(audio0, audio1, video0, video1);
        });
    }
}
