# The lower library reaches up through a header that no library lists.
include(${CMAKE_CURRENT_LIST_DIR}/libraries.cmake)
list(APPEND QV_FILES_low "${QV_SOURCE_ROOT}/screen/via.cpp")
set(QV_VISIBLE_low "low;high")
set(QV_TARGETS "low;high")
