// Nothing may be thrown across the runtime's C interface: a host written in C, C#, Python or
// any other language cannot catch it, and the process would end. Each control-API function
// runs its body through guarded(), which turns an exception into one line on standard error
// and the function's failure result.
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>

namespace quorvel::sim {

inline void reportEscaped(const char* function, const char* what) noexcept {
    std::fprintf(stderr, "%s: failed: %s\n", function, what);
}

// body() or, when it throws, `failed`.
template <class Result, class Body>
Result guarded(const char* function, Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportEscaped(function, "not enough memory");
    } catch (const std::exception& error) {
        reportEscaped(function, error.what());
    } catch (...) {
        reportEscaped(function, "unknown error");
    }
    return failed;
}

// For the functions without a result.
template <class Body>
void guarded(const char* function, Body&& body) noexcept {
    guarded(function, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace quorvel::sim
