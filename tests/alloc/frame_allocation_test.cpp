// Counts every allocation made while frame processing runs, through both operator new and
// malloc, and expects none: for every setting, every body count, and the frames that write a
// diagnostic line or beep.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "document_format.h"
#include "fake_body.h"
#include "frame_processing.h"

extern "C" {
// These are glibc's own entry points. The replacements below forward to them, because calling
// malloc or operator new from inside a replacement would run the same hook again without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// True only while allocationsDuring runs its work, so what gtest and the test's own setup allocate
// is left out. Both variables are atomic because the hooks run on whichever thread allocates.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

void noteAllocation() {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    noteAllocation();
    return __libc_calloc(count, size);
}
// A realloc counts as one allocation even when the block shrinks or stays where it is.
void* realloc(void* pointer, std::size_t size) noexcept {
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) noexcept { __libc_free(pointer); }
}

// Goes to __libc_malloc directly, not through malloc above, so that one new counts once. Size 0
// becomes 1 because new must return a usable pointer, and a null for size 0 would be taken for
// exhaustion.
void* operator new(std::size_t size) {
    noteAllocation();
    if (void* p = __libc_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Does not call noteAllocation itself: the operator it forwards to does, and a second call would
// count each array twice.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    noteAllocation();
    return __libc_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    noteAllocation();
    if (void* p = __libc_memalign(static_cast<std::size_t>(alignment), size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
// Every form of delete ends in __libc_free, which takes blocks from __libc_malloc and
// __libc_memalign alike. Releases are not counted.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace {

// The allocations made by what runs inside.
template <class Work>
int allocationsDuring(Work&& work) {
    // The counter is cleared before counting starts and read after it stops. Calls must not be
    // nested: an inner one would clear the outer count and switch counting off early.
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations.load();
}

// The lines are only counted here: what the library does with them is api/'s.
int lines = 0;
// Runs inside the counted region, so it must not allocate.
void countLine(const char*) { ++lines; }

struct Case {
    bool mirror, tPoseStart, worldSpace;
    int bodies;
};

class FrameAllocation : public ::testing::TestWithParam<Case> {};

// Proves that the hooks are really in place. Without this, an expected count of 0 would also be
// met by a counter that sees nothing.
TEST(AllocationCounter, SeesOperatorNewAndMalloc) {
    EXPECT_EQ(allocationsDuring([] { delete new int(1); }), 1);
    // The volatile pointer keeps the compiler from dropping the malloc and free as an unused pair.
    EXPECT_EQ(allocationsDuring([] {
                  void* volatile p = std::malloc(16);
                  std::free(p);
              }),
              1);
    // One allocation for the vector object made by make_unique and one for the 100 ints; the swap
    // only exchanges buffers.
    EXPECT_EQ(allocationsDuring(
                  [] { std::vector<int>(100).swap(*std::make_unique<std::vector<int>>()); }),
              2);
}

// A run from its first frame: the basis line, the T-pose lines, the beeps as bodies come and
// go, tilted and level floors, then steady frames.
TEST_P(FrameAllocation, NoFrameAllocates) {
    const Case c = GetParam();
    std::vector<std::unique_ptr<FakeBody>> bodies;
    for (int i = 0; i < static_cast<int>(BODY_COUNT); ++i) {
        auto body = std::make_unique<FakeBody>();
        // The IDs are distinct and not 0, since 0 would match a free slot of the T-pose registry.
        body->id = 1000 + i;
        body->pose(false);  // a T-pose
        // Joints 3, 10, 17 and 24 become inferred, so each body carries two different joint
        // states.
        for (int k = 3; k < JointType_Count; k += 7)
            body->joints[k].TrackingState = TrackingState_Inferred;
        body->tracked = i < c.bodies;
        bodies.push_back(std::move(body));
    }
    FrameSnapshot snapshot{BODY_COUNT, {}, {0.01f, 0.98f, 0.17f, 0.88f}};
    for (int i = 0; i < static_cast<int>(BODY_COUNT); ++i) snapshot.bodies[i] = bodies[i].get();
    auto state = std::make_unique<FrameState>();
    state->cameraHeight = kUnmeasuredHeight;
    state->beginRun(SensorSettings{c.mirror, c.tPoseStart, c.worldSpace});
    auto buffer = std::make_unique<char[]>(kDocumentBufferSize);
    // The counter is a global shared by all the parameter cases, so each one starts it from 0.
    lines = 0;
    int deliveries = 0;

    const int counted = allocationsDuring([&] {
        for (int frame = 0; frame < 200; ++frame) {
            if (frame == 50) snapshot.floorClipPlane = {0.0f, 1.0f, 0.0f, 0.0f};
            if (frame == 100 && c.bodies > 0)
                bodies[0]->tracked = false;  // fully tracked count drops
            if (frame == 150 && c.bodies > 0) bodies[0]->tracked = true;
            deliveries += processBodyFrame(snapshot, *state, buffer.get(), countLine).deliver;
        }
    });
    // Checked outside the counted lambda, where gtest may allocate freely.
    EXPECT_EQ(counted, 0);
    // Comparing the two conditions checks both directions: no delivery with 0 bodies, at least one
    // otherwise. A loop that did no work could not pass on its zero count alone.
    EXPECT_EQ(deliveries > 0, c.bodies > 0);
    EXPECT_EQ(lines > 0, c.bodies > 0);  // the basis line, and the T-pose lines
}

INSTANTIATE_TEST_SUITE_P(EverySetting, FrameAllocation,
                         ::testing::Values(Case{true, false, false, 0}, Case{true, false, false, 1},
                                           Case{true, false, false, 2}, Case{true, false, false, 6},
                                           Case{false, false, false, 2}, Case{true, false, true, 2},
                                           Case{false, false, true, 6}, Case{true, true, false, 2},
                                           Case{false, true, true, 6}));

}  // namespace
