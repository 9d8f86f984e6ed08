# The preload that 32-bit Wine needs under qemu-user (see qemu-noreplace.c), built for the host:
# the i386 library and its empty x86_64 twin, where the dynamic loader's $LIB finds each.
find_program(HOST_CC NAMES gcc cc REQUIRED)
set(emulation_dir ${CMAKE_BINARY_DIR}/emulation)
set(noreplace_i386 ${emulation_dir}/lib/i386-linux-gnu/libkovra-noreplace.so)
set(noreplace_x86_64 ${emulation_dir}/lib/x86_64-linux-gnu/libkovra-noreplace.so)
add_custom_command(
  OUTPUT ${noreplace_i386} ${noreplace_x86_64}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${emulation_dir}/lib/i386-linux-gnu ${emulation_dir}/lib/x86_64-linux-gnu
  COMMAND ${HOST_CC} -m32 -O2 -Wall -Werror -shared -fPIC -o ${noreplace_i386} ${CMAKE_CURRENT_LIST_DIR}/qemu-noreplace.c
  COMMAND ${HOST_CC} -O2 -Wall -Werror -shared -fPIC -o ${noreplace_x86_64} ${CMAKE_CURRENT_LIST_DIR}/qemu-noreplace-empty.c
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/qemu-noreplace.c ${CMAKE_CURRENT_LIST_DIR}/qemu-noreplace-empty.c
  COMMENT "Building the qemu-user preload for 32-bit Wine"
  VERBATIM)
add_custom_target(emulation_preload ALL DEPENDS ${noreplace_i386} ${noreplace_x86_64})
set(WINE_PRELOAD "${emulation_dir}/$LIB/libkovra-noreplace.so")
