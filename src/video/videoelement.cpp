#include "video/videoelement.h"

// Minimal until the pipelines issue lands: an empty item.
VideoElement::VideoElement(QQuickItem* parent) : QQuickItem(parent) {}
