// Each way in which the check must find a C++20 wait.
#include <latch>
#include <semaphore>
// std::latch in a comment is no use of it.
void wait() {
    std::latch gate(2);
    std::binary_semaphore ready(0);
    std::barrier meeting(2);
}
