// The words by which the text files name collection types, devices, display windows, cameras
// and optics, and the codes the program works with. Five tables from word to code (words match
// with exact case; several words may share a code), and four functions from code back to word
// for the writers. Built once on first use and never changed, so any thread may read them.
//
// The calibration mirror files of the board controller use these without a DataFile.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

class NameTable {
public:
    using Row = std::pair<std::string, int>;

    // Rows in insertion order; a word listed twice keeps its first code.
    explicit NameTable(std::vector<Row> rows);

    // The code of a word (exact case), or nothing.
    std::optional<int> Find(std::string_view word) const;
    // The code of a word, or -1 (no table has a code -1).
    int CodeOf(std::string_view word) const;
    std::size_t Size() const { return m_map.size(); }
    // Rows in insertion order.
    const std::vector<Row>& Rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
    std::map<std::string, int, std::less<>> m_map;
};

// Collection types (16 biaxial, 17 compression; the collection factory makes only these two).
const NameTable& CollectionTypeTable();
// Device type codes (Device.h's DeviceTypes).
const NameTable& DeviceTable();
// Display windows: 0 console, 1 image window, 2 video window, and two that no factory makes.
const NameTable& DisplayTable();
// Camera type codes: the factory makes 5-10, 8 being the auto-detected kind.
const NameTable& CameraTable();
// Optics codes.
const NameTable& OpticsTable();

// Code to word. CameraName and DeviceName cover only the models a board controller's
// calibration mirror file can hold; devices and cameras write their own names into the
// hardware and test files.
std::string CollectionTypeName(int code);  // "Invalid" outside 0-17
std::string CameraName(int code);          // "InvalidCamera" for others
std::string DeviceName(int code);          // "InvalidDevice" for others
std::string OpticsName(int code);          // "InvalidOptics" for others

}  // namespace qm
