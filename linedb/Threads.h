// Whether the kit's database code may work on more than one thread. Where KOVRA5120_ONE_THREAD
// is 1 it keeps to the program's one: the upload reads each batch of the spool in turn, and the
// report reads on one connection. The build's wine-run sets it where 32-bit Wine runs under
// qemu-user, in which a process with two threads alive crashes (docs/testing.md); elsewhere it
// is a setting an administrator may give, for a report that must hold one connection only.
#pragma once

namespace linedb {

inline constexpr wchar_t kOneThreadVariable[] = L"KOVRA5120_ONE_THREAD";

bool oneThread();

}  // namespace linedb
