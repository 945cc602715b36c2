# The lower library includes a header of the higher one, and links it.
include(${CMAKE_CURRENT_LIST_DIR}/libraries.cmake)
list(APPEND QV_FILES_low "${QV_SOURCE_ROOT}/screen/up.cpp")
set(QV_VISIBLE_low "low;high")
set(QV_TARGETS "low;high")
