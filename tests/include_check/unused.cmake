# A library links one whose headers none of its files include.
include(${CMAKE_CURRENT_LIST_DIR}/libraries.cmake)
set(QV_NAME_side side)
set(QV_FILES_side "${QV_SOURCE_ROOT}/analysis/side.cpp")
set(QV_VISIBLE_side "side;high;low")
set(QV_LINKS_side "high;low")
set(QV_TARGETS "low;high;side")
