#include "Threads.h"

#include "Environment.h"

namespace linedb {

bool oneThread() {
    return environmentVariable(kOneThreadVariable) == L"1";
}

}  // namespace linedb
