// This program's file name, read once from its module's path.
#include "ThisProgram.h"

#include <windows.h>

namespace board {

const std::string& programName() {
    static const std::string name = [] {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        const std::string full(path, length < MAX_PATH ? length : 0);
        return full.substr(full.find_last_of("\\/") + 1);
    }();
    return name;
}

}  // namespace board
