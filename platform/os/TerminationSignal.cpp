#include "platform/os/TerminationSignal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Both ends of the pipe that carries termination requests from the signal
// handler to the watcher; -1 while nobody watches.
int gTerminationPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
    // Only what a signal handler may do: one write, errno kept.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gTerminationPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

TerminationSignal::TerminationSignal() {
    if (gTerminationPipe[0] != -1 || ::pipe2(gTerminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    FOwner = true;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    FInstalled = ::sigaction(SIGTERM, &action, &FPrevious) == 0;
}

TerminationSignal::~TerminationSignal() {
    if (FInstalled) ::sigaction(SIGTERM, &FPrevious, nullptr);
    if (!FOwner) return;
    for (int& fd : gTerminationPipe) {
        ::close(fd);
        fd = -1;
    }
}

int TerminationSignal::ReadHandle() const { return FOwner ? gTerminationPipe[0] : -1; }

void TerminationSignal::Drain() {
    if (!FOwner) return;
    char bytes[64];
    while (::read(gTerminationPipe[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace platform
