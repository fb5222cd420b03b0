#pragma once
// A scope guard: runs a routine when the scope ends, also on a raise. A
// raise of the routine itself is kept back while another is on its way, so
// the first error is the one reported.
#include <exception>
#include <utility>

template <class F>
class Finally {
public:
    explicit Finally(F f) : f_(std::move(f)) {}
    ~Finally() noexcept(false) {
        if (std::uncaught_exceptions() > count_) {
            try {
                f_();
            } catch (...) {
            }
        } else {
            f_();
        }
    }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    F f_;
    int count_ = std::uncaught_exceptions();
};
