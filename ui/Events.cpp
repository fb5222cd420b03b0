/*
 * Drains the calling thread's pending Qt events without waiting for more.
 */
#include "ui/Events.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace ui {

void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace ui
