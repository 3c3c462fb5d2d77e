/*
 * Checks the mode table in both directions: each entry is found by its value and by its name,
 * other values and names find nothing, and ModeNames joins the names in alphabetical order.
 */
#include "host/ModeTable.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ModeTable, FindsEachModeByItsValueAndItsName) {
    std::set<EInterfaceMode> modes;
    for (const TModeEntry& entry : ModeTable()) {
        EXPECT_EQ(&entry, FindMode(entry.Mode)) << entry.Name;
        EXPECT_EQ(&entry, FindModeNamed(entry.Name)) << entry.Name;
        modes.insert(entry.Mode);
    }
    // The comparison also fails if a mode is missing from the table.
    EXPECT_EQ((std::set{imDoorlock, imPolice, imMember}), modes);
}

TEST(ModeTable, FindsNoneForAnotherValueOrName) {
    EXPECT_EQ(nullptr, FindMode(imNone));
    EXPECT_EQ(nullptr, FindMode(static_cast<EInterfaceMode>(4)));
    EXPECT_EQ(nullptr, FindModeNamed("scanner"));
    EXPECT_EQ(nullptr, FindModeNamed(""));
}

TEST(ModeTable, NamesTheModesAsTheHelpListsThem) {
    EXPECT_EQ("doorlock|member|police", ModeNames());
}

} // namespace
