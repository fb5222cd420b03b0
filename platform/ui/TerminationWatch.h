#pragma once
// Turns SIGTERM into a call on the event loop's thread. SIGTERM is how a
// desktop session that ends, the service manager or `kill` asks a program to
// close; the handler may do almost nothing, so it only wakes the loop.
#include <csignal>
#include <functional>
#include <memory>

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
    bool FOwner = false;
    bool FInstalled = false;
    struct sigaction FPrevious {};
    std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace ui
