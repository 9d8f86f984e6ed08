# A folder of programs in bin/ for the tests and the bench, brought up to date by every build: each
# item a target, copied under its own file name, or TARGET=NAME, copied as NAME (a DLL under the
# name a program binds). The tests find it in the folder of the programs under test, so the x86_64
# tests of a machine without 32-bit code use the PE32 one. Only a file that changed is copied, and
# the folder is never emptied first: a build may run while tests use it (package_check's cpack
# builds everything first), and one that removed the folder and copied it again made a test's
# program fail to start, or load a DLL halfway written.
function(kovra_folder folder)
  set(dir ${CMAKE_BINARY_DIR}/bin/${folder})
  set(copies)
  set(targets)
  foreach(item ${ARGN})
    if(item MATCHES "^([^=]+)=(.+)$")
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${CMAKE_MATCH_1}> ${dir}/${CMAKE_MATCH_2})
      list(APPEND targets ${CMAKE_MATCH_1})
    else()
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${item}> ${dir}/)
      list(APPEND targets ${item})
    endif()
  endforeach()
  add_custom_target(folder_${folder} ALL
                    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                    ${copies}
                    COMMENT "Programs under test in bin/${folder}")
  add_dependencies(folder_${folder} ${targets})
endfunction()
