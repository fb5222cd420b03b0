#pragma once
// Turns SIGTERM into a call on the event loop's thread. SIGTERM is how a
// desktop session that ends, the service manager or `kill` asks a program to
// close; the signal only wakes the loop, which then makes the call.
#include <functional>
#include <memory>

#include "platform/os/TerminationSignal.h"

class QSocketNotifier;

namespace ui {

// One watch at a time: while one is alive a second does nothing.
class TerminationWatch {
public:
    explicit TerminationWatch(std::function<void()> onRequest);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    platform::TerminationSignal FSignal;
    std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace ui
