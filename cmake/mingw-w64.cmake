# Cross-builds Windows programs on Debian with mingw-w64; included by the toolchain file of
# each target, which sets mingw_triplet first.
# The -posix compilers are the ones with std::thread and std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER  ${mingw_triplet}-windres)
set(CMAKE_DLLTOOL      ${mingw_triplet}-dlltool)
set(CMAKE_OBJDUMP      ${mingw_triplet}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The C and C++ run times go into every program and DLL, so nothing but system DLLs and the
# device library has to sit beside them. ASLR and DEP are asked for explicitly.
set(pe_flags "-static -Wl,--dynamicbase -Wl,--nxcompat")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "${pe_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${pe_flags}")
# Release files carry no symbol table.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT    "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")

# ctest runs the Windows test programs through Wine; the build replaces this with its own
# wrapper, which keeps a Wine prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
