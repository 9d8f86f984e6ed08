# The same sources as PE32+ (x86_64), only to run the tests under 64-bit Wine on machines whose
# kernel runs no 32-bit code. Nothing from this build goes to the board.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triplet x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
