# Makes the release ZIP and checks what it unpacks to:
#   cmake -DBUILD=<build dir> -DCPACK=<cpack> -DVERSION=<x.y.z.w> -P package_check.cmake
set(out ${BUILD}/package-check)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} -G ZIP -B ${out} WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE failed OUTPUT_QUIET)
set(zip ${out}/KOVRA5120_GPIO_Kit-${VERSION}-win32.zip)
if(failed OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${zip}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing)
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$|^$")
list(SORT entries)
set(expected KOVRA-5120_GPIO_Sample.exe KOVRA5120_GPIO_Console.exe KOVRA5120_GPIO_Line.exe KOVRA5120_GPIO_Station.exe
             README-BOARD.txt
             simulated-board/KOVRA5120_GPIO_SDK.dll simulated-board/README.txt simulated-board/kovra.exe
             simulated-board/simboard.exe tracer/KOVRA5120_GPIO_SDK.dll tracer/README.txt tracer/kovra.exe)
list(SORT expected)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${zip} holds\n  ${entries}\nnot\n  ${expected}")
endif()
message(STATUS "${zip}: ${entries}")
