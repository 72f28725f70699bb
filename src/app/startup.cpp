/*
 * Connects the log handler's volume callback to the pipeline manager, handing each report over to
 * the manager's thread.
 */
#include "app/startup.h"

#include "logging/logmessagehandler.h"
#include "manager/pipelinemanager.h"

#include <QMetaObject>
#include <QPointer>

void routeVolumeReports(PipelineManager* manager)
{
    // The handler outlives this call; once the manager is destroyed the pointer reads null and
    // reports are dropped.
    const QPointer<PipelineManager> target(manager);
    setVolumeHandler([target](float level, const QString& text) {
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target.data(),
            [target, level, text] {
                if (target)
                    target->setVolume(level, text);
            },
            Qt::AutoConnection);
    });
}
