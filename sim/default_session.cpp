/*
 * Builds the recording once, timing included, and shares that one object; call_once makes
 * concurrent first callers wait until it is complete.
 */
#include "simulator.h"

#include <mutex>

namespace quorvel::sim {

std::shared_ptr<const Recording> defaultSession() {
    static std::once_flag once;
    static std::shared_ptr<const Recording> session;
    std::call_once(once, [] {
        auto recording = std::make_shared<Recording>();
        recording->defaultSession = true;
        recording->finishTiming();
        session = std::move(recording);
    });
    return session;
}

}  // namespace quorvel::sim
