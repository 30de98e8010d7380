// Test support: the test file of a recorded compression test as the program keeps it, with a
// set table (a test file without one holds no protocol and is not opened for review).
#pragma once

#include <sstream>
#include <string>

#include "model/SetTable.h"

namespace qm::test {

// The MULTISET block of the sets, written by the program's own set-table writer.
inline std::string SetTableBlock(SetTable table)
{
    std::ostringstream multiset;
    table.Write(multiset, 17, 1);
    return "\r\nBEGIN_MULTISET\r\n" + multiset.str();
}

// The MULTISET block of setCount default sets.
inline std::string SetTableBlock(int setCount = 1)
{
    SetTable table;
    table.sets.resize(static_cast<std::size_t>(setCount));
    return SetTableBlock(table);
}

// The header, empty hardware options, the controls (extra lines in controls) and a set table of
// setCount default sets.
inline std::string RecordedTestFileText(int setCount = 1, const std::string& controls = "")
{
    return "BEGIN_FILE\r\n\tVersion 1.0\r\n\tCollection TessivaneCrimble\r\n\r\nBEGIN_BLOCK\r\n"
           "\r\nBEGIN_HARDWAREOPTS\r\n\r\n\r\nBEGIN_CONTROLS\r\n" +
           controls + SetTableBlock(setCount);
}

// The same with the sets given.
inline std::string RecordedTestFileText(const SetTable& sets)
{
    const std::string defaults = RecordedTestFileText(0);
    return defaults.substr(0, defaults.find("\r\nBEGIN_MULTISET")) + SetTableBlock(sets);
}

}  // namespace qm::test
