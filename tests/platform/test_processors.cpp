// The processors a scan sizes its threads by are those it may run on, not all the machine
// has: under `taskset -c 0` a scan runs on one thread.
#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

using namespace morwick;

TEST(Processors, FollowTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(AvailableProcessors(), CPU_COUNT(&before));
    EXPECT_LE(AvailableProcessors(), static_cast<int32_t>(std::thread::hardware_concurrency()));

    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int32_t pinned = AvailableProcessors();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(pinned, 1);
}
