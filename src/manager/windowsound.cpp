/*
 * Stores the window's mute state and volume before looking for a pipeline, so a change made while
 * none exists reaches the next one through applyTo. During a fade in only the stored level
 * changes, and fadedIn hands it over at the end.
 */
#include "manager/windowsound.h"

#include "pipeline/pipelinehelper.h"

#include <QDebug>

void WindowSound::setMuted(bool muted, PipelineHelper* current)
{
    m_muted = muted;
    if (!current)
        return;
    qDebug() << "Got toggleMute inside PipelineManager";
    current->setMute(muted);
}

void WindowSound::setLevel(float level, const QString& message, PipelineHelper* current,
                           bool fadingIn)
{
    m_volume = level / 100;
    if (!current)
        return;
    qDebug() << "Setting volume inside PipelineManager " << level << "(" << message << ")";
    if (!fadingIn)
        current->setVolume(m_volume);
}

void WindowSound::applyTo(PipelineHelper* fresh) const
{
    // The exact comparison works because level 100 divides to exactly 1.0f.
    if (!fresh || (!m_muted && m_volume == 1.0f))
        return;
    qDebug() << "Giving the new pipeline the window's sound: muted" << m_muted << "volume"
             << m_volume;
    if (m_muted)
        fresh->setMute(true);
    if (m_volume != 1.0f)
        fresh->setVolume(m_volume);
}

void WindowSound::fadedIn(PipelineHelper* current) const
{
    if (current && m_volume != 1.0f)
        current->setVolume(m_volume);
}
