// The regions.ini-shaped text the benchmarks parse: thousands of regions
// whose names share their first four characters, each with its six
// settings and an evidence section.
#pragma once

#include <cstddef>
#include <string>

// About targetBytes of such a text (a region more at the most).
inline std::string RegionsIniText(size_t targetBytes) {
    std::string text = "; Regions.ini\n;\n\n";
    for (int region = 0; text.size() < targetBytes; ++region) {
        const std::string name = "Region " + std::to_string(region);
        text += "[" + name + "]\n";
        text += "EnableRegion=Yes\n";
        text += "Description=Application servers of site " + std::to_string(region) + " in the company network\n";
        text += "TransitionTo=\n";
        text += "LockdownProfile=Corporate\n";
        text += "Sandbox=\n";
        text += "Priority=" + std::to_string(region % 1000) + "\n\n";
        text += "[" + name + "\\Evidence]\n";
        text += "ServerAddress=*.site" + std::to_string(region) + ".example.com,10." + std::to_string(region % 256) +
                ".*\n";
        text += "ServerPort=443,1494,2598\n";
        text += "DNSSuffix=site" + std::to_string(region) + ".example.com\n\n\n";
    }
    return text;
}
