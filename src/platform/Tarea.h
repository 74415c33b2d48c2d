#pragma once
// Work on the window's thread that waits, between its steps, for something done elsewhere (a
// slow folder read on a thread of its own), without holding the thread's stack while it waits:
// a coroutine. A wait written as a nested event loop would do the same until some dialog opens
// its own modal loop on top of it: the work could then go on only once that dialog closed.
// Here the step that ends a wait is an ordinary event, run by whichever loop turns, a modal
// one included.
//
// A `Tarea` starts when it is awaited (or started by its owner), and gives its value to the
// one that awaits it, which goes on at once. Destroying it destroys the work where it waits,
// with every task it awaits.
//
// Await only what has a name (`auto t = hacer(); auto r = co_await t;`): g++ 12 destroys twice
// a temporary made inside the expression that a co_await awaits (a lambda handed to the call
// that makes the awaited object, say).
#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

template <typename T>
class Tarea {
public:
    struct promise_type {
        std::optional<T> valor;
        std::coroutine_handle<> siguiente;  // the work that awaits this one

        Tarea get_return_object() { return Tarea(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct AlFinal {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                const std::coroutine_handle<> s = h.promise().siguiente;
                return s ? s : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        AlFinal final_suspend() noexcept { return {}; }
        void return_value(T v) { valor.emplace(std::move(v)); }
        void unhandled_exception() noexcept { std::terminate(); }
    };

    Tarea(Tarea&& otra) noexcept : h_(std::exchange(otra.h_, {})) {}
    Tarea& operator=(Tarea&& otra) noexcept {
        if (this != &otra) {
            if (h_) h_.destroy();
            h_ = std::exchange(otra.h_, {});
        }
        return *this;
    }
    Tarea(const Tarea&) = delete;
    Tarea& operator=(const Tarea&) = delete;
    ~Tarea() {
        if (h_) h_.destroy();
    }

    // For an owner that does not await it: runs it up to its first wait (or its end).
    void empezar() { h_.resume(); }
    bool terminada() const { return h_ && h_.done(); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> quien) noexcept {
        h_.promise().siguiente = quien;
        return h_;
    }
    T await_resume() { return std::move(*h_.promise().valor); }

private:
    explicit Tarea(std::coroutine_handle<promise_type> h) : h_(h) {}
    std::coroutine_handle<promise_type> h_;
};
