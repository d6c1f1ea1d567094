// The korvane:: lifecycle and device functions, reached from native code.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "backend/korvane.h"

namespace {

// Returns the message of the runtime_error that call throws, or an empty string if it returns
// normally. Other exceptions pass through and fail the test.
std::string runtime_error_message(void (*call)()) {
    try {
        call();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(Backend, LifecycleFlag) {
    // The lifecycle flag outlives a test, so this first check needs the tests before it in the
    // same process to have left the backend finalized.
    EXPECT_EQ(runtime_error_message(korvane::finalize), "korvane not initialized.");
    EXPECT_EQ(runtime_error_message(korvane::initialize), "");
    EXPECT_EQ(runtime_error_message(korvane::initialize),
              "korvane already initialized. Call finalize() first.");
    EXPECT_EQ(korvane::get_device_count(), 1);
    EXPECT_EQ(runtime_error_message(korvane::finalize), "");
    EXPECT_EQ(runtime_error_message(korvane::finalize), "korvane not initialized.");
}

TEST(Backend, DevicesInAnyState) {
    // Round 0 runs before initialize and round 1 after it; the device functions must answer alike
    // in both.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(korvane::get_device_count(), 1);
        EXPECT_EQ(korvane::get_current_device(), 0);
        EXPECT_NO_THROW(korvane::use_device(0));
        for (int device : {1, -1, 7}) {
            try {
                korvane::use_device(device);
                ADD_FAILURE() << "device " << device << " accepted";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "CPU backend only supports device 0.");
            }
        }
        // A refused device must leave the current one as it was.
        EXPECT_EQ(korvane::get_current_device(), 0);
        if (round == 0) korvane::initialize();
    }
    // Hands the flag back cleared for tests that expect an uninitialized backend.
    korvane::finalize();
}

TEST(Backend, EntryPointsWorkWithoutInitialize) {
    const double T[] = {1, 2, 3, 4};
    double mean[3], std_dev[3], dots[3];
    korvane::compute_mean_std(T, mean, std_dev, 4, 2);
    const double Q[] = {1, 1};
    korvane::sliding_dot_product(T, Q, dots, 4, 2);
    // The windows (1, 2), (2, 3), (3, 4) have means 1.5, 2.5, 3.5 and deviation 0.5; their dot
    // products with (1, 1) are 3, 5, 7.
    for (int j = 0; j < 3; ++j) {
        EXPECT_DOUBLE_EQ(mean[j], 1.5 + j);
        EXPECT_DOUBLE_EQ(std_dev[j], 0.5);
        EXPECT_NEAR(dots[j], 3.0 + 2 * j, 1e-12);
    }
}

}  // namespace
