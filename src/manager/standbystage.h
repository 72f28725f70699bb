// The pipelines beside the current one: the standby (the next endpoint's pipeline,
// warmed up muted while the current stream is silent, its making and its streams'
// log lines held until it is put to use) and, after a switch to it, the retiring
// pipeline, whose last picture stays on screen until the standby's first one has
// replaced it and whose sound fades out meanwhile; the promoted standby's sound
// fades in. The pipeline manager decides when a standby is made, dropped or
// switched to; this object holds the pipelines, fades and held lines in between.
//
// Threading: GUI thread only (its fades step on timers there). The held lines may
// be said on streaming threads; LogHold guards them.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class LogHold;
class PipelineHelper;
class SoundRamp;
class StreamActivity;
class VideoElement;

class StandbyStage : public QObject
{
    Q_OBJECT
public:
    // build makes an endpoint's pipeline object (null when it cannot); volume is
    // the window's linear volume, asked at every step of a fade in.
    StandbyStage(std::function<PipelineHelper*(int index)> build, std::function<double()> volume,
                 QObject* parent = nullptr);
    ~StandbyStage() override;

    // Where the standby's picture is made ready and shown; none without a window.
    void setVideoElement(VideoElement* element);

    // Builds endpoint index's pipeline as the standby, muted, its lines held;
    // false when none could be had.
    bool prepare(int index);
    // Drops the standby: its held lines but warnings are never logged.
    void drop();
    PipelineHelper* standby() const { return m_standby; }
    int index() const { return m_index; }
    // Whether the standby's sources received anything yet.
    bool received() const;

    // The switch: logs the standby's held lines, lets current (no longer the
    // manager's) retire with its sound fading out, and hands the standby over with
    // its stream activity. Call only with a standby.
    struct Promoted
    {
        PipelineHelper* helper = nullptr; // the caller's from now on
        std::unique_ptr<StreamActivity> activity;
    };
    Promoted takeOver(PipelineHelper* current);
    // The promoted helper's sound fades in from silence to the window's volume.
    void fadeIn(PipelineHelper* helper);
    // The promoted standby becomes the window's pipeline; a retiring pipeline goes
    // once its picture has been replaced and its sound is out.
    void promoted();
    bool fadingIn() const { return m_fadeIn != nullptr; }
    void stopFadeIn();
    // The retiring pipeline goes now.
    void dropRetiring();
    PipelineHelper* retiring() const { return m_retiring; }
    // Whether the retiring pipeline's last picture is still the one shown.
    bool retiringShown() const { return m_retiring && !m_retiringReplaced; }

    // The promoted standby's picture replaced the retiring one's.
    void retiringReplaced();

signals:
    // The standby is about to be dropped.
    void dropping();
    // A pipeline of this stage was deleted: its memory can be given back.
    void gone();
    // A fade in reached the window's volume.
    void fadedIn();

private:
    void retiringFadedOut();
    void fadeInFinished();

    std::function<PipelineHelper*(int)> m_build;
    std::function<double()> m_volume;
    QPointer<VideoElement> m_videoElement;

    PipelineHelper* m_standby = nullptr; // owned
    int m_index = -1;
    std::unique_ptr<StreamActivity> m_activity;
    // The standby's making and preparing, logged when it is switched to.
    std::unique_ptr<LogHold> m_log;

    // The pipeline whose last picture stays on screen until the promoted standby's
    // first one replaces it.
    PipelineHelper* m_retiring = nullptr; // owned
    bool m_retiringReplaced = false;
    // The sound fades at a switch (children of this object; null when none runs):
    // the retiring pipeline's down, the promoted standby's up to the volume.
    SoundRamp* m_fadeOut = nullptr;
    SoundRamp* m_fadeIn = nullptr;
};
