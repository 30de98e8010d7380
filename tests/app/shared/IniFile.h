// Test support: an INI file as Python's configparser reads it (an independent reader of what
// the profile store wrote).
#pragma once

#include <cstdio>
#include <map>
#include <string>

namespace qm::test {

using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// Runs python3 on the path and sorts its tab-separated output lines into a map of section to key
// to value. A file that is absent, one without sections and a pipe that fails to open all give an
// empty map, so an empty result does not tell these cases apart.
inline IniSections ReadIniWithPython(const std::string& path)
{
    const std::string command =
        "python3 -c \"import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None,strict=False)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "for s in c.sections():\n"
        "  for k,v in c.items(s): print(s+chr(9)+k+chr(9)+v)\" '" + path + "'";
    IniSections result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        const auto a = text.find('\t');
        // Without a first tab, a + 1 wraps to 0 and this search finds nothing either. Later tabs
        // are not searched for, so they stay in the value.
        const auto b = text.find('\t', a + 1);
        if (a != std::string::npos && b != std::string::npos) {
            result[text.substr(0, a)][text.substr(a + 1, b - a - 1)] = text.substr(b + 1);
        }
    }
    ::pclose(pipe);
    return result;
}

}  // namespace qm::test
