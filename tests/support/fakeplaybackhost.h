// The application's side of the pipeline manager, as tests need it: a failure
// limit they set, and a record of everything the manager told it, in order.
// Threading: GUI thread only, as the manager calls it.
#pragma once

#include "manager/playbackhost.h"

#include <QList>
#include <QString>
#include <QStringList>

class FakePlaybackHost : public PlaybackHost
{
public:
    int maximumFailureCount() const override { return failureLimit; }
    void onStatistics(ulong audio0, ulong audio1, ulong video0, ulong video1) override
    {
        ++statisticsReports;
        lastVideoBytes = video0 + video1;
        Q_UNUSED(audio0)
        Q_UNUSED(audio1)
    }
    void onRepairStatistics(quint64 recovered, quint64 unrecovered) override
    {
        repairEvents.append(QStringLiteral("%1 %2").arg(recovered).arg(unrecovered));
    }
    void clearRepairStatistics() override { repairEvents.append(QStringLiteral("clear")); }
    void openFailurePage() override { ++failurePages; }
    bool ignoreCertificateErrors() const override { return ignoreCertificates; }
    void onAudioTrack(const QString& track) override { tracks.append(track); }
    void onAudioOnly(bool audioOnly) override { audioOnlyReports.append(audioOnly); }
    void onMulticastSource(const QString& source) override { sources.append(source); }
    void audioLanguageChosen(const QString& language) override { chosen.append(language); }

    // Set by the test.
    int failureLimit = 0;
    bool ignoreCertificates = false;
    // What the manager told, in order.
    int statisticsReports = 0;
    ulong lastVideoBytes = 0;
    QStringList repairEvents; // "clear", or the two counts
    int failurePages = 0;
    QStringList tracks;
    QList<bool> audioOnlyReports;
    QStringList sources; // the current stream's sender, "" for a whole group
    QStringList chosen;
};
