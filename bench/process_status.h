#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// A field of /proc/self/status in bytes (VmRSS, VmHWM, ...), or -1 where the
// kernel gives none.
inline long status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size()) * 1024;
    }
    return -1;
}
