/*
 * Checks that the Wow64 prefix query reads the architecture from the header of the current test
 * machine's system.reg on every call. It also checks that the query follows whichever test machine
 * is current, and goes back to the outer one when an inner machine goes out of scope.
 */
#include "platform/prefixKind.h"

#include "support/tempMachine.h"

#include <gtest/gtest.h>

namespace {

TEST(PrefixKind, ReadsTheArchitectureOfSystemReg) {
    TTempMachine machine;
    EXPECT_FALSE(platform::IsWow64Prefix()) << "no system.reg: a 32-bit (or empty) machine";

    machine.UseFixtureRegistry("win64");
    EXPECT_TRUE(platform::IsWow64Prefix());

    machine.UseFixtureRegistry("win32");
    EXPECT_FALSE(platform::IsWow64Prefix()) << "a replaced file is read anew";

    // The arch line comes after a key's section line, in the body and not in the header lines, so
    // the prefix must still count as not Wow64.
    machine.WriteRegistryFile("system.reg", "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                                            "[Software] 1\n#arch=win64\n");
    EXPECT_FALSE(platform::IsWow64Prefix()) << "only the header says what the prefix is";
}

TEST(PrefixKind, FollowsThePrefixTheEnvironmentNames) {
    TTempMachine win64;
    win64.UseFixtureRegistry("win64");
    ASSERT_TRUE(platform::IsWow64Prefix());
    {
        TTempMachine win32;
        win32.UseFixtureRegistry("win32");
        EXPECT_FALSE(platform::IsWow64Prefix());
    }
    EXPECT_TRUE(platform::IsWow64Prefix());
}

} // namespace
