// Local media instead of a network stream: video snow into "glsink" and a test tone
// through "volume", plus made-up statistics every four seconds so the statistics
// display has something to show. Built in the constructor.
//
// Threading: GUI thread only; GStreamer's own threads run the sources and sinks.
#pragma once

#include "pipeline/pipelinehelper.h"

#include <QTimer>

class TestPatternHelper : public PipelineHelper
{
    Q_OBJECT
public:
    explicit TestPatternHelper(QObject* parent = nullptr);
    ~TestPatternHelper() override;

    GstElement* pipeline() override;
    void releasePipeline() override;

    static QString description();

public slots:
    void setMute(bool onOff) override;
    void setVolume(float level) override;

private:
    void simulateStatistics();

    GstElementPtr m_gstPipeline; // null when building failed or after a release
    bool m_muted = false;
    // One timer for the life of the object: a rebuild after a release restarts it
    // rather than adding a second one.
    QTimer m_statisticsTimer;
};
