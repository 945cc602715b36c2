# The lower library links the higher one back.
include(${CMAKE_CURRENT_LIST_DIR}/libraries.cmake)
set(QV_VISIBLE_low "low;high")
set(QV_TARGETS "low;high")
