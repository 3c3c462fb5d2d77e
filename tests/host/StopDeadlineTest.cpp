// The deadline of a stop, where the stop ends in order: nothing is forced.
// (Its end of a stuck program is shown on the program itself, in the fault
// tests.)
#include "host/StopDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(StopDeadline, AStopThatEndsInTimeForcesNothingAndTheDeadlineCanBeArmedAgain) {
    TStopDeadline deadline;
    std::atomic<int> lastWords = 0;
    for (int round = 0; round < 2; ++round) {
        deadline.Arm(
            milliseconds(200), [&] { ++lastWords; }, 3);
        EXPECT_TRUE(deadline.Armed());
        deadline.Disarm();
        EXPECT_FALSE(deadline.Armed());
    }
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(0, lastWords);
}

TEST(StopDeadline, ArmedFromManyThreadsAtOnceTheFirstCountStandsUntilDisarmed) {
    TStopDeadline deadline;
    std::atomic<int> lastWords = 0;
    std::thread others[4];
    for (std::thread& other : others)
        other = std::thread([&] {
            deadline.Arm(
                milliseconds(300), [&] { ++lastWords; }, 3);
        });
    for (std::thread& other : others)
        other.join();
    EXPECT_TRUE(deadline.Armed());
    deadline.Disarm();
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(0, lastWords);
}

TEST(StopDeadline, ARestartReplacesTheCountUnderWay) {
    TStopDeadline deadline;
    std::atomic<int> lastWords = 0;
    deadline.Arm(
        milliseconds(200), [&] { ++lastWords; }, 3);
    deadline.Restart(
        milliseconds(60000), [&] { ++lastWords; }, 3);
    std::this_thread::sleep_for(milliseconds(400)); // the first count would have ended the test
    EXPECT_TRUE(deadline.Armed());
    deadline.Disarm();
    EXPECT_EQ(0, lastWords);
}

} // namespace
