# A library includes a header in a folder of no library.
include(${CMAKE_CURRENT_LIST_DIR}/libraries.cmake)
set(QV_NAME_stray stray)
set(QV_FILES_stray "${QV_SOURCE_ROOT}/analysis/stray.cpp")
set(QV_VISIBLE_stray "stray")
set(QV_TARGETS "low;high;stray")
