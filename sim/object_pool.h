// Keeps every runtime object of one kind for the life of the process and hands dead ones out
// again, but only after a quarantine of later deaths.
//
// Why not delete: a Release on an object that has no reference left must be counted, not
// crash, so the memory of a dead object has to stay valid for a while. Why not keep them all:
// a long run (108,000 frames and more) must not grow. The trade-off: a stray Release that
// arrives after the object was handed out again (more than `quarantine` deaths later) lands on
// the new owner and goes unnoticed. Objects are allocated only while the pool grows, never in
// steady state.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace quorvel::sim {

template <class T>
class ObjectPool {
public:
    explicit ObjectPool(std::size_t quarantine) : quarantine_(quarantine) {}

    // A dead object that has waited long enough, or a new one. The caller holds the lock.
    T* take() {
        if (count_ > quarantine_) {
            T* object = ring_[head_];
            head_ = (head_ + 1) % ring_.size();
            --count_;
            return object;
        }
        owned_.push_back(std::make_unique<T>());
        return owned_.back().get();
    }

    // A dead object joins the end of the quarantine. The caller holds the lock.
    void put(T* object) {
        if (count_ == ring_.size()) grow();
        ring_[(head_ + count_) % ring_.size()] = object;
        ++count_;
    }

    std::size_t allocated() const { return owned_.size(); }

private:
    void grow() {
        std::vector<T*> bigger(ring_.empty() ? 16 : ring_.size() * 2);
        for (std::size_t k = 0; k < count_; ++k) bigger[k] = ring_[(head_ + k) % ring_.size()];
        ring_.swap(bigger);
        head_ = 0;
    }

    std::size_t quarantine_;
    std::vector<std::unique_ptr<T>> owned_;
    std::vector<T*> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace quorvel::sim
