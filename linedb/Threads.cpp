// Whether the database code keeps to one thread: KOVRA5120_ONE_THREAD read from the environment.
#include "Threads.h"

#include "Environment.h"

namespace linedb {

bool oneThread() {
    return environmentVariable(kOneThreadVariable) == L"1";
}

}  // namespace linedb
