#include "manager/pipelinechoice.h"

#include "core/credentialredaction.h"
#include "pipeline/gstenvironment.h"
#include "pipeline/hlshelper.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/pipelinehelper.h"
#include "pipeline/rtpfecclient.h"
#include "pipeline/streamendpoint.h"
#include "pipeline/testpatternhelper.h"
#include "pipeline/tsfechelper.h"

#include <QDebug>
#include <QUrl>

#include <cmath>
#include <limits>

namespace PipelineChoice {

namespace {

const char* const defaultPassthroughTimeout = "5000000000";

bool usable(const HostPortSetting& endpoint)
{
    return !endpoint.host.isEmpty() && endpoint.port >= 0;
}

Variant variantOf(const HostPortSetting& endpoint)
{
    if (isHttpEndpoint(endpoint))
        return Variant::Hls;
    if (endpoint.protocol == QLatin1String("fec"))
        return Variant::UlpFec;
    // "tsfec" adds SMPTE 2022-1 repair to the same graph.
    if (endpoint.protocol == QLatin1String("tsfec"))
        return Variant::TsFec;
    return Variant::Passthrough;
}

PipelineHelper* buildEndpoint(const HostPortSetting& endpoint, const Making& making)
{
    const Variant variant = variantOf(endpoint);
    // Beside the interface line of the sources: which sender a source-specific
    // endpoint takes, and where.
    if (variant != Variant::Hls && !endpoint.source.isEmpty())
        qDebug().noquote() << StreamEndpoint::joiningLine(
            endpoint.host, endpoint.port, endpoint.source, qgetenv("NERLO_MULTICAST_INTERFACE"));
    if (variant == Variant::Hls) {
        qDebug() << "Creating HLS pipeline" << CredentialRedaction::redacted(endpoint.host)
                 << " timeout " << httpTimeoutMs(endpoint) << "ms";
        // The endpoint's own flag: a later launch URL does not change it.
        return new HlsHelper(endpoint.host, httpTimeoutMs(endpoint),
                             endpoint.ignoreCertificateErrors);
    }
    if (variant == Variant::UlpFec) {
        // The launch URL keeps no second path for this kind; a ring made otherwise
        // plays its first path too.
        if (!endpoint.redundantHost.isEmpty())
            qWarning() << "The FEC pipeline plays the first path of" << endpoint.host << ":"
                       << endpoint.port << "only; a second path is merged for TS endpoints";
        const quint64 wholeSeconds =
            endpoint.timeoutSeconds > 0.0 ? quint64(std::trunc(endpoint.timeoutSeconds)) : 0;
        qDebug() << "Creating ULP FEC pipeline" << endpoint.host << ":" << endpoint.port
                 << " timeout " << wholeSeconds;
        return new UlpFecHelper(endpoint.host, endpoint.port,
                                timeoutNanoseconds(endpoint.timeoutSeconds), making.jsonLogger,
                                making.webinarId, 0, 0);
    }
    QString timeoutText = QString::fromLatin1(defaultPassthroughTimeout);
    if (qEnvironmentVariableIsSet("NERLO_PASSTHROUGH_TIMEOUT_MS")) {
        timeoutText = passthroughTimeoutText();
        qDebug() << "Using environment passthrough timeout (in nanoseconds): " << timeoutText;
    } else {
        qDebug() << "Using default passthrough timeout: " << timeoutText;
    }
    qDebug() << "Creating passthrough pipeline";
    PassthroughHelper* helper =
        variant == Variant::TsFec
            ? new TsFecHelper(endpoint.host, endpoint.port, timeoutText, making.jsonLogger,
                              making.webinarId)
            : new PassthroughHelper(endpoint.host, endpoint.port, timeoutText);
    if (!endpoint.redundantHost.isEmpty()) {
        helper->setSecondPath(endpoint.redundantHost, endpoint.redundantPort,
                              endpoint.redundantSource, endpoint.redundantIface);
        // The repairing variant keeps its own record, with the paths in it.
        if (variant != Variant::TsFec)
            helper->keepPerformanceRecord(making.jsonLogger, making.webinarId);
        if (!endpoint.redundantSource.isEmpty()) {
            const QByteArray iface = endpoint.redundantIface.isEmpty()
                                         ? qgetenv("NERLO_MULTICAST_INTERFACE")
                                         : endpoint.redundantIface.toLocal8Bit();
            qDebug().noquote() << StreamEndpoint::joiningLine(
                endpoint.redundantHost, endpoint.redundantPort, endpoint.redundantSource, iface);
            helper->setSecondPathSource(endpoint.redundantHost, endpoint.redundantSource,
                                        endpoint.redundantIface.toLocal8Bit());
        }
    }
    return helper;
}

} // namespace

bool usableAt(const QList<HostPortSetting>& ring, int index)
{
    const int size = ring.size();
    qDebug() << "Checking for ulp fec parameters at: " << index << ", size " << size;
    bool result = false;
    if (index >= 0 && index < size) {
        const HostPortSetting& endpoint = ring.at(index);
        qDebug() << "Got values: " << CredentialRedaction::redacted(endpoint.host) << " : "
                 << endpoint.port;
        result = usable(endpoint);
    }
    qDebug() << "Has ulp fec at:" << result;
    return result;
}

Variant variantAt(const QList<HostPortSetting>& ring, int index, bool testPattern)
{
    if (index >= 0 && index < ring.size() && usable(ring.at(index)))
        return variantOf(ring.at(index));
    return testPattern ? Variant::TestPattern : Variant::None;
}

PipelineHelper* build(const QList<HostPortSetting>& ring, int index, const Making& making)
{
    finishGStreamerInitialisation();
    PipelineHelper* helper = nullptr;
    if (usableAt(ring, index)) {
        helper = buildEndpoint(ring.at(index), making);
        // Current, standby, failover or return: each listens to the one sender.
        if ((!ring.at(index).source.isEmpty() || !ring.at(index).redundantSource.isEmpty()) &&
            !isHttpEndpoint(ring.at(index)))
            helper->setMulticastSource(ring.at(index).host, ring.at(index).source);
    } else if (making.testPattern) {
        helper = new TestPatternHelper();
    } else {
        qDebug() << "No pipeline can be started";
        return nullptr;
    }
    // Current, standby, failover, fallback or return: each plays the same language.
    if (!making.audioLanguages.isEmpty())
        helper->setPreferredAudioLanguages(making.audioLanguages);
    return helper;
}

QStringList descriptionsFor(const HostPortSetting& endpoint)
{
    if (endpoint.host.isEmpty())
        return {};
    if (isHttpEndpoint(endpoint))
        return {HlsHelper::description()};
    if (endpoint.protocol == QLatin1String("fec"))
        return UlpFecHelper::elementDescriptions();
    if (qEnvironmentVariableIsSet("NERLO_PIPELINE"))
        return {QString::fromLocal8Bit(qgetenv("NERLO_PIPELINE"))};
    return {PassthroughHelper::descriptionTemplate()};
}

bool startsAheadOfWindow(const HostPortSetting& endpoint)
{
    // Measured on two cores: a transport stream's first picture waits for the
    // jitter buffer's latency and the demuxer's tables, and comes a good deal
    // sooner when started ahead; a FEC stream's came no sooner, while its decoding
    // and scaling ahead delayed the window by a sixth of a second. It starts with
    // the window. So does a playlist, the fallback of last resort: decoding it
    // ahead was not measured against the window.
    return endpoint.protocol != QLatin1String("fec") && !isHttpEndpoint(endpoint);
}

bool isHttpEndpoint(const HostPortSetting& endpoint)
{
    return (endpoint.protocol == QLatin1String("http") ||
            endpoint.protocol == QLatin1String("https")) &&
           namesPlaylist(endpoint);
}

bool namesPlaylist(const HostPortSetting& endpoint)
{
    // The launch URL keeps a playlist's whole address in host; any other http
    // value holds a multicast group there, which is the passthrough's to play.
    const QUrl url(endpoint.host, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !url.isValid() ||
        url.host().isEmpty())
        return false;
    const QString path = url.path().toLower();
    return path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".m3u"));
}

qint64 httpTimeoutMs(const HostPortSetting& endpoint)
{
    // The endpoint's own time-out, as the launch URL gave it; without one (a bad
    // value) the passthrough default.
    if (endpoint.timeoutSeconds > 0.0 && endpoint.timeoutSeconds < 1e9)
        return qMax<qint64>(1, qint64(endpoint.timeoutSeconds * 1000.0));
    return qint64(QString::fromLatin1(defaultPassthroughTimeout).toULongLong() / 1000000ULL);
}

bool isPlayableMulticast(const HostPortSetting& endpoint)
{
    return !isHttpEndpoint(endpoint) && usable(endpoint);
}

quint64 timeoutNanoseconds(double timeoutSeconds)
{
    // Whole seconds only (2.9 gives 2). Values beyond what the 64-bit nanosecond
    // count holds are clamped rather than wrapped into a short time-out.
    if (!(timeoutSeconds > 0.0))
        return 0;
    const double seconds = std::trunc(timeoutSeconds);
    const double nanoseconds = seconds * 1e9;
    if (nanoseconds >= double(std::numeric_limits<quint64>::max()))
        return std::numeric_limits<quint64>::max();
    return quint64(nanoseconds);
}

QString passthroughTimeoutText()
{
    if (!qEnvironmentVariableIsSet("NERLO_PASSTHROUGH_TIMEOUT_MS"))
        return QString::fromLatin1(defaultPassthroughTimeout);
    const QString text = qEnvironmentVariable("NERLO_PASSTHROUGH_TIMEOUT_MS").trimmed();
    bool ok = false;
    const qulonglong milliseconds = text.toULongLong(&ok);
    const qulonglong limit = std::numeric_limits<quint64>::max() / 1000000ULL;
    if (!ok || milliseconds == 0 || milliseconds > limit) {
        qWarning() << "NERLO_PASSTHROUGH_TIMEOUT_MS is not a positive whole number of "
                      "milliseconds, ignored:"
                   << text;
        return QString::fromLatin1(defaultPassthroughTimeout);
    }
    return QString::number(milliseconds * 1000000ULL);
}

qint64 timeoutMsAt(const QList<HostPortSetting>& ring, int index)
{
    if (index < 0 || index >= ring.size())
        return 0;
    const HostPortSetting& endpoint = ring.at(index);
    if (isHttpEndpoint(endpoint))
        return httpTimeoutMs(endpoint);
    if (endpoint.protocol == QLatin1String("fec"))
        return qint64(qMin<quint64>(timeoutNanoseconds(endpoint.timeoutSeconds) / 1000000ULL,
                                    quint64(std::numeric_limits<qint64>::max())));
    return qint64(qMin<qulonglong>(passthroughTimeoutText().toULongLong() / 1000000ULL,
                                   qulonglong(std::numeric_limits<qint64>::max())));
}

} // namespace PipelineChoice
