/*
 * Tests TTimedLock through std::unique_lock. While another thread holds the lock, a timed wait
 * fails and only after its full limit; it succeeds once the holder releases. Four threads taking
 * the lock in turn never hold it at the same time.
 */
#include "common/TimedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(TimedLock, AWaitGivesUpWhileHeldAndSucceedsOnceReleased) {
    TTimedLock lock;
    std::unique_lock holder(lock);
    std::thread other([&] {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(lock.try_lock());
        // The timed constructor must give up, but only after waiting its whole 50 ms, which the
        // next check measures.
        EXPECT_FALSE(std::unique_lock(lock, 50ms).owns_lock());
        EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    });
    other.join();

    // The waiter starts before the release 20 ms later, so its 10 s wait must end early on the
    // unlock rather than at its limit.
    std::thread waiter([&] { EXPECT_TRUE(std::unique_lock(lock, 10s).owns_lock()); });
    std::this_thread::sleep_for(20ms);
    holder.unlock();
    waiter.join();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(TimedLock, KeepsOneHolderAtATime) {
    TTimedLock lock;
    int inside = 0;
    std::atomic<int> overlaps = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&] {
            // Four threads make 1000 rounds each. inside is a plain int protected only by the
            // lock, so any value other than 1 right after entering means two holders overlapped.
            for (int round = 0; round < 1000; ++round) {
                const std::unique_lock guard(lock, 10s);
                ASSERT_TRUE(guard.owns_lock());
                if (++inside != 1)
                    ++overlaps;
                --inside;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
}

} // namespace
