#pragma once
// SIGTERM as a readable pipe, so that an event loop can watch for it: the
// handler may do almost nothing, so it only writes a byte per signal.
#include <csignal>

namespace platform {

// One at a time: while one is alive a second is inactive and installs nothing.
class TerminationSignal {
public:
    TerminationSignal();
    // Restores the handler found before and closes the pipe.
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // False when another one is alive or the pipe could not be made.
    bool Active() const { return FOwner; }
    // The end to watch for reading; -1 when inactive.
    int ReadHandle() const;
    // Reads what is pending, so the next signal wakes the watcher again; never blocks.
    void Drain();

private:
    bool FOwner = false;
    bool FInstalled = false;
    struct sigaction FPrevious {};
};

}  // namespace platform
