#pragma once
// "Process pending messages": paints, timers and queued calls run, while the
// owner's clicks and keys stay queued until the running handler returns, so
// a half-done handler can never be entered again.
namespace ui {

void ProcessMessages();

}  // namespace ui
