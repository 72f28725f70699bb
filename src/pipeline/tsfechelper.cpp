#include "pipeline/tsfechelper.h"

#include "pipeline/gstptr.h"
#include "pipeline/paritypacket.h"

#include <QDebug>

#include <tuple>
#include <utility>

namespace {

// A column's parity follows the last packet of the matrix's last row, so a packet
// lost early in a matrix waits about one matrix for its repair. The decoder keeps
// two seconds of packets to rebuild from; the jitter buffer waits a second before
// it gives a packet up, so a 10 x 10 matrix (about a megabit) is repaired in time
// at a megabit per second and more. Below that, repairs still happen but come late.
constexpr const char* decoderStorage = "2000000000";
constexpr const char* jitterLatencyMs = "1000";
constexpr int logEveryTicks = 10;
// Column parity on the port two above the media, row parity four above.
constexpr uint columnsOffset = 2;
constexpr uint rowsOffset = 4;

} // namespace

TsFecHelper::TsFecHelper(const QString& address, uint port, const QString& timeoutText,
                         JsonLogger* jsonLogger, const QString& webinarId, QObject* parent)
    : PassthroughHelper(address, port, timeoutText, parent),
      m_repairs(std::make_unique<RepairCounter>()), m_parityGate(std::make_unique<ParityGate>()),
      m_performance(jsonLogger, webinarId, this)
{
    connect(&m_performance, &SessionPerformance::tick, this, &TsFecHelper::logPerformance);
}

TsFecHelper::~TsFecHelper()
{
    // The decoder's probes point at the counter and the gate: the pipeline goes first.
    releasePipeline();
}

// The graph: the passthrough graph with the decoder between the source and the
// jitter buffer, and the parity sources on its request pads:
//
//   udpsrc "udpvideo" :P -> rtpst2022-1-fecdec "tsfecdec" -> rtpjitterbuffer
//       -> rtpmp2tdepay -> tsdemux "demux" -> (video and audio as in passthrough)
//   udpsrc "tsfeccolumns" :P+2 -> tsfecdec.fec_0
//   udpsrc "tsfecrows" :P+4 ----> tsfecdec.fec_1
QString TsFecHelper::descriptionTemplate()
{
    QString description = PassthroughHelper::descriptionTemplate();
    description.replace(QLatin1String("! rtpjitterbuffer !"),
                        QStringLiteral("! rtpst2022-1-fecdec name=tsfecdec size-time=%1 ! "
                                       "rtpjitterbuffer latency=%2 !")
                            .arg(QLatin1String(decoderStorage), QLatin1String(jitterLatencyMs)));
    const QString parity =
        QStringLiteral(" udpsrc name=%1 address=${ADDRESS} port=${%2} auto-multicast=true "
                       "caps=\"application/x-rtp\" ! tsfecdec.fec_%3");
    description +=
        parity.arg(QStringLiteral("tsfeccolumns"), QStringLiteral("COLUMNS_PORT")).arg(0);
    description += parity.arg(QStringLiteral("tsfecrows"), QStringLiteral("ROWS_PORT")).arg(1);
    return description;
}

QString TsFecHelper::builtInDescription(const QString& address, uint port,
                                        const QString& timeoutText)
{
    QString description = descriptionTemplate();
    description.replace(QLatin1String("${COLUMNS_PORT}"), QString::number(port + columnsOffset));
    description.replace(QLatin1String("${ROWS_PORT}"), QString::number(port + rowsOffset));
    description.replace(QLatin1String("${ADDRESS}"), address);
    description.replace(QLatin1String("${TIMEOUT}"), timeoutText);
    description.replace(QLatin1String("${PORT}"), QString::number(port, 10));
    return description;
}

QString TsFecHelper::fixedDescription()
{
    return withoutPlaceholders(descriptionTemplate());
}

QString TsFecHelper::twoPathTemplate()
{
    QString description = PassthroughHelper::twoPathTemplate(descriptionTemplate());
    // Each parity stream of the second path meets the first path's in a funnel of
    // its own, ahead of the decoder's pad.
    for (const auto& [name, port, pad] :
         {std::make_tuple(QStringLiteral("tsfeccolumns"), QStringLiteral("COLUMNS_PORT"), 0),
          std::make_tuple(QStringLiteral("tsfecrows"), QStringLiteral("ROWS_PORT"), 1)}) {
        const QString link = QStringLiteral(" ! tsfecdec.fec_%1").arg(pad);
        const QString second =
            QStringLiteral(" udpsrc name=") + name +
            QStringLiteral("2 address=${ADDRESS2} port=${") + port +
            QStringLiteral("2} auto-multicast=true caps=\"application/x-rtp\" ! ") + name +
            QStringLiteral("merge.");
        description.replace(
            link, QStringLiteral(" ! funnel name=%1merge forward-sticky-events=false").arg(name) +
                      link + second);
    }
    return description;
}

QString TsFecHelper::ownDescription() const
{
    if (twoPaths()) {
        QString description = ownTemplate();
        description.replace(QLatin1String("${COLUMNS_PORT2}"),
                            QString::number(uint(secondPath().port) + columnsOffset));
        description.replace(QLatin1String("${ROWS_PORT2}"),
                            QString::number(uint(secondPath().port) + rowsOffset));
        description = withSecondPath(description);
        description.replace(QLatin1String("${COLUMNS_PORT}"),
                            QString::number(port() + columnsOffset));
        description.replace(QLatin1String("${ROWS_PORT}"), QString::number(port() + rowsOffset));
        description.replace(QLatin1String("${ADDRESS}"), address());
        description.replace(QLatin1String("${TIMEOUT}"), timeoutText());
        description.replace(QLatin1String("${PORT}"), QString::number(port(), 10));
        return description;
    }
    return builtInDescription(address(), port(), timeoutText());
}

QString TsFecHelper::ownTemplate() const
{
    return twoPaths() ? twoPathTemplate() : descriptionTemplate();
}

PathMerge::Figures TsFecHelper::parityPathFigures(int stream) const
{
    const std::unique_ptr<PathMerge>& merge = stream == 0 ? m_columnsMerge : m_rowsMerge;
    return merge ? merge->figures() : PathMerge::Figures();
}

uint TsFecHelper::portSpan() const
{
    return rowsOffset;
}

bool TsFecHelper::setEndpointProperties(GstElement* pipeline)
{
    if (twoPaths() &&
        (!setSecondPathAddress(pipeline, "tsfeccolumns2",
                               uint(secondPath().port) + columnsOffset) ||
         !setSecondPathAddress(pipeline, "tsfecrows2", uint(secondPath().port) + rowsOffset)))
        return false;
    return setSourceAddress(pipeline, "tsfeccolumns", address(), port() + columnsOffset) &&
           setSourceAddress(pipeline, "tsfecrows", address(), port() + rowsOffset) &&
           PassthroughHelper::setEndpointProperties(pipeline);
}

void TsFecHelper::pipelineBuilt(GstElement* pipeline)
{
    GstElementPtr decoder = binChild(pipeline, "tsfecdec");
    if (!decoder)
        return;
    m_repairs->watch(decoder.get());
    m_parityGate->watchMedia(decoder.get());
    if (twoPaths()) {
        // Each parity stream merged on its own; the gate and the sender lock then
        // look at the merged stream, as they look at a one-path source.
        m_columnsMerge = std::make_unique<PathMerge>();
        m_rowsMerge = std::make_unique<PathMerge>();
        const std::pair<const char*, PathMerge*> merges[] = {{"tsfeccolumns", m_columnsMerge.get()},
                                                             {"tsfecrows", m_rowsMerge.get()}};
        for (const auto& [name, merge] : merges) {
            for (int path = 0; path < PathMerge::pathCount; ++path) {
                const QByteArray sourceName = QByteArray(name) + (path == 0 ? "" : "2");
                if (GstElementPtr source = binChild(pipeline, sourceName.constData()))
                    m_senderLocks.push_back(merge->guard(source.get(), path));
            }
            GstElementPtr funnel = binChild(pipeline, (QByteArray(name) + "merge").constData());
            if (!funnel)
                continue;
            m_parityGate->guardParity(funnel.get());
            m_senderLocks.push_back(passOneSender(funnel.get()));
        }
        return;
    }
    for (const char* name : {"tsfeccolumns", "tsfecrows"}) {
        GstElementPtr source = binChild(pipeline, name);
        if (!source)
            continue;
        m_parityGate->guardParity(source.get());
        m_senderLocks.push_back(passOneSender(source.get()));
    }
}

void TsFecHelper::statisticsTick()
{
    const quint64 recovered = m_repairs->recovered();
    const quint64 unrecovered = m_repairs->unrecovered();
    emit repairUpdate(recovered, unrecovered);
    // While the counts move, a line every ten ticks; once they rest, their final
    // values at once.
    const bool moved = recovered != m_lastRecovered || unrecovered != m_lastUnrecovered;
    m_lastRecovered = recovered;
    m_lastUnrecovered = unrecovered;
    ++m_ticksSinceLogged;
    if (recovered == m_loggedRecovered && unrecovered == m_loggedUnrecovered)
        return;
    if (moved && m_ticksSinceLogged < logEveryTicks)
        return;
    m_ticksSinceLogged = 0;
    m_loggedRecovered = recovered;
    m_loggedUnrecovered = unrecovered;
    qDebug() << "SMPTE 2022-1 FEC: packets recovered" << recovered << "unrecovered" << unrecovered;
}

PerformanceSample TsFecHelper::performanceSample() const
{
    const std::array<quint64, 4> totals = byteTotals();
    PerformanceSample sample =
        m_performance.sample(builtPipeline(), totals[0], totals[1], totals[2], totals[3]);
    sample.repairs = RepairCounts{m_repairs->recovered(), m_repairs->unrecovered()};
    if (twoPaths())
        sample.paths = pathLosses();
    return sample;
}

void TsFecHelper::logPerformance()
{
    m_performance.write(performanceSample());
}
