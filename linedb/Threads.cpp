// Whether the database code keeps to one thread: KOVRA5120_ONE_THREAD read from the environment.
#include "Threads.h"

#include <windows.h>

namespace linedb {

bool oneThread() {
    wchar_t value[4] = {};
    const DWORD length = GetEnvironmentVariableW(kOneThreadVariable, value, 4);
    return length == 1 && value[0] == L'1';
}

}  // namespace linedb
