# Checks the update agent ELF: entry 0x01600000, four loadable segments (ELF
# headers, code at 0x01600000, data, display area at 0x01800000) and the
# signature program header, with code and data ending below 0x01800000; the
# data segment on a 4 KiB page of its own and the first KiB of code holding
# the start code alone (see update_agent.ld).
execute_process(COMMAND ${READELF} -lhW ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${ELF}")
endif()
message("${out}")

function(expect regex what)
  if(NOT out MATCHES "${regex}")
    message(FATAL_ERROR "image layout: ${what} (pattern ${regex})")
  endif()
endfunction()

expect("Type:[ \t]+EXEC" "not an executable")
expect("Machine:[ \t]+ARM" "not an ARM image")
expect("Entry point address:[ \t]+0x1600000" "entry is not 0x01600000")

string(REGEX MATCHALL "\n  LOAD[^\n]*" loads "${out}")
list(LENGTH loads load_count)
if(NOT load_count EQUAL 4)
  message(FATAL_ERROR "image layout: ${load_count} loadable segments, expected 4")
endif()
expect("\n  LOAD +0x0+ 0x015ff000 " "first segment does not hold the ELF headers")
expect("\n  LOAD +0x[0-9a-f]+ 0x01600000 " "no code segment at 0x01600000")
expect("\n  LOAD +0x[0-9a-f]+ 0x01800000 0x01800000 0x0+ 0x0*96400 RW " "no display area segment at 0x01800000")
expect("\n  (LOPROC|<unknown>|0x214e5256)[^\n]*0x0*430 0x0+ " "no 1072-byte signature program header")

# Every loadable segment but the display area ends below 0x01800000.
foreach(line IN LISTS loads)
  string(REGEX MATCH "LOAD +0x[0-9a-f]+ (0x[0-9a-f]+) 0x[0-9a-f]+ 0x[0-9a-f]+ (0x[0-9a-f]+)" m "${line}")
  math(EXPR start "${CMAKE_MATCH_1}")
  math(EXPR end "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
  if(NOT start EQUAL 25165824 AND end GREATER 25165824)
    message(FATAL_ERROR "image layout: segment at ${CMAKE_MATCH_1} ends past 0x01800000")
  endif()
endforeach()

# Written data never shares a 4 KiB page with code.
foreach(line IN LISTS loads)
  if(line MATCHES "LOAD +0x[0-9a-f]+ (0x[0-9a-f]+) 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ RW ")
    math(EXPR start "${CMAKE_MATCH_1}")
    math(EXPR offset "${start} % 4096")
    if(NOT start EQUAL 25165824 AND NOT offset EQUAL 0)
      message(FATAL_ERROR "image layout: data segment at ${CMAKE_MATCH_1} is not on a 4 KiB page of its own")
    endif()
  endif()
endforeach()

# No function but the reset entry starts in the first KiB of code.
execute_process(COMMAND ${READELF} -sW ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -s failed on ${ELF}")
endif()
string(REGEX MATCHALL "\n *[0-9]+: 01600[0-3][0-9a-f][0-9a-f] +[0-9]+ FUNC +[A-Z]+ +[A-Z]+ +[0-9]+ [^\n]*" early "${symbols}")
foreach(line IN LISTS early)
  if(NOT line MATCHES " reset_entry$")
    string(STRIP "${line}" line)
    message(FATAL_ERROR "image layout: function in the first KiB of code beside the start code: ${line}")
  endif()
endforeach()
