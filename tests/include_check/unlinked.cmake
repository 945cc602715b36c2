# A library includes a header of one in its own layer that it does not link.
include(${CMAKE_CURRENT_LIST_DIR}/libraries.cmake)
set(QV_NAME_side side)
set(QV_FILES_side "${QV_SOURCE_ROOT}/analysis/side.cpp")
set(QV_VISIBLE_side "side;low")
set(QV_TARGETS "low;high;side")
