// The pipeline for endpoints of protocol "tsfec": the passthrough graph, with its
// element names and behaviour, plus GStreamer's SMPTE 2022-1 decoder, which
// rebuilds lost media packets from XOR parity: column parity on port P+2 and row
// parity on port P+4 of the same group. Either parity stream may be missing; the
// decoder then repairs with what arrives, or the stream plays as plain
// passthrough. Parity datagrams pass one sender at a time and only when their
// header describes a matrix the standard allows and they are no longer than the
// media (ParityGate). The packets the decoder recovered
// and those it could not are counted; every statistics tick reports them through
// repairUpdate(); the log has them every ten seconds while they change and once
// more when they come to rest. Like the ULP FEC variant, it keeps a session
// performance record: every five seconds from its creation, written when due,
// with its byte totals and the two repair counts. As in the passthrough graph, the
// parity sources get the endpoint's address and their ports as properties, never
// as parsed text.
//
// Threading: as PassthroughHelper. The repair counter is written by the decoder's
// pad probes on streaming threads and read on the GUI thread (it holds a mutex).
// The performance tick runs on the GUI thread.
#pragma once

#include "pipeline/paritypacket.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/repaircounter.h"
#include "pipeline/sessionperformance.h"

#include <memory>
#include <vector>

class TsFecHelper : public PassthroughHelper
{
    Q_OBJECT
public:
    // jsonLogger is borrowed and may be null; webinarId names the session in the
    // performance record.
    TsFecHelper(const QString& address, uint port, const QString& timeoutText,
                JsonLogger* jsonLogger, const QString& webinarId, QObject* parent = nullptr);
    ~TsFecHelper() override;

    // The passthrough template with the decoder and the two parity sources in it;
    // these take "${ADDRESS}" and the ports "${COLUMNS_PORT}" and "${ROWS_PORT}".
    static QString descriptionTemplate();
    // The template for this endpoint, the placeholders replaced: what the log shows.
    static QString builtInDescription(const QString& address, uint port,
                                      const QString& timeoutText);
    // The text parsed: the template without its placeholder assignments.
    static QString fixedDescription();
    // The two-path graph: the passthrough one's two media sources, and each parity
    // stream on both paths ("tsfeccolumns2" on "${COLUMNS_PORT2}", "tsfecrows2" on
    // "${ROWS_PORT2}", of "${ADDRESS2}") merged in a funnel of its own
    // ("tsfeccolumnsmerge", "tsfecrowsmerge") ahead of the decoder.
    static QString twoPathTemplate();
    // The parity streams' path figures (0 columns, 1 rows) of a two-path endpoint.
    PathMerge::Figures parityPathFigures(int stream) const;

    // Totals since this object was created.
    quint64 recoveredPackets() const { return m_repairs->recovered(); }
    quint64 unrecoveredPackets() const { return m_repairs->unrecovered(); }

    // What the next performance record would carry, taken now.
    PerformanceSample performanceSample() const;

signals:
    void repairUpdate(quint64 recovered, quint64 unrecovered);

public slots:
    void logPerformance();

protected:
    QString ownDescription() const override;
    QString ownTemplate() const override;
    uint portSpan() const override;
    bool setEndpointProperties(GstElement* pipeline) override;
    void pipelineBuilt(GstElement* pipeline) override;
    void statisticsTick() override;

private:
    // Shared by every pipeline this object builds; outlives them (the destructor
    // releases the pipeline first).
    std::unique_ptr<RepairCounter> m_repairs;
    std::unique_ptr<ParityGate> m_parityGate;
    // A two-path endpoint's parity merges, made with each pipeline; the probes in
    // m_senderLocks point at them, so they are declared first and go last.
    std::unique_ptr<PathMerge> m_columnsMerge;
    std::unique_ptr<PathMerge> m_rowsMerge;
    std::vector<ScopedPadProbe> m_senderLocks; // one sender per parity source
    int m_ticksSinceLogged = 0;
    quint64 m_lastRecovered = 0; // at the previous tick
    quint64 m_lastUnrecovered = 0;
    quint64 m_loggedRecovered = 0;
    quint64 m_loggedUnrecovered = 0;
    SessionPerformance m_performance;
};
