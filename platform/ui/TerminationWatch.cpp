#include "platform/ui/TerminationWatch.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ui {

namespace {

// Both ends of the pipe that carries termination requests from the signal
// handler to the event loop; -1 while nobody watches.
int gTerminationPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
    // Only what a signal handler may do: one write, errno kept.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gTerminationPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

TerminationWatch::TerminationWatch(std::function<void()> onRequest) {
    if (gTerminationPipe[0] != -1 || ::pipe2(gTerminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    FOwner = true;
    FNotifier = std::make_unique<QSocketNotifier>(gTerminationPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(),
                     [onRequest = std::move(onRequest)] {
                         char bytes[64];
                         while (::read(gTerminationPipe[0], bytes, sizeof bytes) > 0) {
                         }
                         onRequest();
                     });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    FInstalled = ::sigaction(SIGTERM, &action, &FPrevious) == 0;
}

TerminationWatch::~TerminationWatch() {
    if (FInstalled) ::sigaction(SIGTERM, &FPrevious, nullptr);
    if (!FOwner) return;
    FNotifier.reset();
    for (int& fd : gTerminationPipe) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace ui
