# The two libraries every case starts from: a higher one that links a lower one.
set(QV_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/tree")
set(QV_LAYERS "platform;screen;forms;analysis app;batch tools web")
set(QV_NAME_low low)
set(QV_FILES_low "${QV_SOURCE_ROOT}/screen/low.cpp;${QV_SOURCE_ROOT}/screen/low.h")
set(QV_VISIBLE_low low)
set(QV_NAME_high high)
set(QV_FILES_high "${QV_SOURCE_ROOT}/analysis/high.cpp;${QV_SOURCE_ROOT}/analysis/high.h")
set(QV_VISIBLE_high "high;low")
