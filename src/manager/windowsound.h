// The window's sound as the pipelines play it: the window's last mute state and
// linear volume, kept for every pipeline built after them (the window may set them
// before any pipeline exists, and a failover builds a new one), and handed to the
// current pipeline as they change.
//
// Threading: GUI thread only.
#pragma once

#include <QString>

class PipelineHelper;

class WindowSound
{
public:
    bool muted() const { return m_muted; }
    float volume() const { return m_volume; }

    // The window's mute button, handed to current when one plays.
    void setMuted(bool muted, PipelineHelper* current);
    // The window's slider at level percent (its log line as message), handed to
    // current unless a fade in runs: that follows volume() and hands it over when
    // it ends.
    void setLevel(float level, const QString& message, PipelineHelper* current, bool fadingIn);
    // A fresh pipeline plays unmuted at full volume: only what differs is set.
    void applyTo(PipelineHelper* fresh) const;
    // A fade in ended on current: the level it ended at, set as any volume change is.
    void fadedIn(PipelineHelper* current) const;

private:
    bool m_muted = false;
    float m_volume = 1.0f;
};
