// The Qt Quick item that hosts the GStreamer video sink "glsink".
// Threading: GUI thread and the scene graph's render thread (synchronisation).
#pragma once

#include <QQuickItem>

class VideoElement : public QQuickItem
{
    Q_OBJECT
public:
    explicit VideoElement(QQuickItem* parent = nullptr);
};
