# Two libraries, the higher one including the lower one it links.
include(${CMAKE_CURRENT_LIST_DIR}/libraries.cmake)
set(QV_TARGETS "low;high")
