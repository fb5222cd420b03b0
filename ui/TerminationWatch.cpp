#include "ui/TerminationWatch.h"

#include <QSocketNotifier>

namespace ui {

TerminationWatch::TerminationWatch(std::function<void()> onRequest) {
    if (!FSignal.Active()) return;
    FNotifier = std::make_unique<QSocketNotifier>(FSignal.ReadHandle(), QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(),
                     [this, onRequest = std::move(onRequest)] {
                         FSignal.Drain();
                         onRequest();
                     });
}

// The notifier goes before the pipe it watches: FSignal, declared first, is
// freed last.
TerminationWatch::~TerminationWatch() = default;

}  // namespace ui
