# Fails when an object built for a wider instruction set defines a symbol another object could
# bind to, other than its entry points: a weak copy of an inline function (W, V, u) that the
# linker might keep for every caller, or any other global. Run as
#   cmake -DQV_NM=nm -DQV_OBJECT=file.o "-DQV_ENTRY_POINTS=ns::a;ns::b" -P this
cmake_minimum_required(VERSION 3.20)

foreach(variable QV_NM QV_OBJECT QV_ENTRY_POINTS)
  if(NOT ${variable})
    message(FATAL_ERROR "check_lane_symbols: ${variable} is not set")
  endif()
endforeach()
list(LENGTH QV_OBJECT count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "check_lane_symbols: expected one object, got \"${QV_OBJECT}\"")
endif()

execute_process(COMMAND ${QV_NM} --defined-only --demangle ${QV_OBJECT}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_lane_symbols: ${QV_NM} ${QV_OBJECT} failed: ${errors}")
endif()

# Each line is "value type name".
string(REPLACE "\n" ";" lines "${listing}")
set(problems)
set(found)
foreach(line ${lines})
  if(NOT line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.*)$")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name "${CMAKE_MATCH_2}")
  # Upper case is global (W and V weak among them), u a unique global; lower case is local.
  if(NOT type MATCHES "^[A-Zu]$")
    continue()
  endif()
  # Data the compiler adds, never code: AddressSanitizer's byte beside each global it watches,
  # and the pointer to the C++ runtime's unwinding routine that every object may share.
  if(name MATCHES "^__odr_asan[._]" OR name STREQUAL "DW.ref.__gxx_personality_v0")
    continue()
  endif()
  if(name IN_LIST QV_ENTRY_POINTS)
    list(APPEND found "${name}")
  else()
    list(APPEND problems "${type} ${name}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${QV_OBJECT} defines symbols besides its entry points:\n  ${text}\n"
    "Keep the code of a vector build in its own namespace and file-local.")
endif()
foreach(entry ${QV_ENTRY_POINTS})
  if(NOT entry IN_LIST found)
    message(FATAL_ERROR "${QV_OBJECT} does not define its entry point ${entry}")
  endif()
endforeach()
