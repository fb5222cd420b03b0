#pragma once
// Qt does not let exceptions cross its event loop. Every handler runs inside
// this guard, which shows an escaped exception the way the application's
// default handler does (a modal error box titled with the application's
// name) and lets the loop go on.
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace ui {

// The application's title, used by the error box.
extern const char* const kApplicationTitle;

// Shows one error text. Tests replace it (a modal box would block them).
using ExceptionPresenter = std::function<void(const QString&)>;
void SetExceptionPresenter(ExceptionPresenter presenter);  // empty: the modal box
ExceptionPresenter CurrentExceptionPresenter();

// The text of an escaped exception: engine and platform exceptions carry
// CP932 text, others UTF-8; a thrown object that is no exception has none.
QString ExceptionText(std::exception_ptr error);

// Shows the error through the presenter and writes it to stderr.
void ShowException(std::exception_ptr error);

// Runs fn; answers false when it threw (the error has then been shown).
bool RunGuarded(const std::function<void()>& fn);

// Connects a signal to a handler that runs inside the guard.
template <typename Sender, typename Signal, typename Fn>
QMetaObject::Connection OnSignal(Sender* sender, Signal signal, QObject* context, Fn fn) {
    return QObject::connect(sender, signal, context, [fn = std::move(fn)](auto&&... args) {
        RunGuarded([&] {
            if constexpr (std::is_invocable_v<const Fn&, decltype(args)...>)
                fn(std::forward<decltype(args)>(args)...);
            else
                fn();
        });
    });
}

}  // namespace ui
