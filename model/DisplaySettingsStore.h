// Integer display settings kept apart from the program's main settings: the group
// [DisplaySettings] of Fenmarrow/Tallomer.ini in the profile store. The overlay settings read
// from it and the biaxial engine writes to it.
//
// Each owner has its own object and uses it from one thread; the profile store serialises
// access to the file across objects and threads.
#pragma once

#include <string>

namespace qm {

class DisplaySettingsStore {
public:
    DisplaySettingsStore() = default;
    ~DisplaySettingsStore() { Close(); }
    DisplaySettingsStore(const DisplaySettingsStore&) = delete;
    DisplaySettingsStore& operator=(const DisplaySettingsStore&) = delete;

    // Makes sure the store's folder exists and marks the store open when it does. Always 1;
    // a store that could not be opened stays closed and the next read or write tries again.
    int Open();
    void Close();
    bool IsOpen() const { return m_open; }

    // The stored value; defaultValue when the store cannot be opened or the value is missing
    // or not a decimal int32. Opens the store first when needed.
    int ReadInt(const std::string& name, int defaultValue);
    // Stores the value as decimal text; false when the store cannot be opened or written (the
    // file is then unchanged). Opens the store first when needed.
    bool WriteInt(const std::string& name, int value);

private:
    bool m_open = false;
};

}  // namespace qm
