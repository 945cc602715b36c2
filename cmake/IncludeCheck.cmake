# Collects every target's files and the libraries it may see, for the include check at build time.
#
# Folders stand in layers, lowest first; a file includes only headers of its own layer or below,
# and only headers of the libraries its target links (directly, or through their public links);
# a target links directly only libraries whose headers it includes.
set(QV_LAYERS platform screen forms "analysis app" "batch tools web")

function(qv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qv_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The target itself and every library it links, with their public links in turn.
function(qv_visible_targets target out)
  set(seen ${target})
  get_target_property(queue ${target} LINK_LIBRARIES)
  while(queue)
    list(POP_FRONT queue lib)
    if(lib MATCHES "^\\$<" OR NOT TARGET ${lib})
      continue()  # a private link of a dependency, or a plain library file
    endif()
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(next ${lib} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Adds the include_check target, part of every build; call it after every add_subdirectory.
function(qv_add_include_check)
  qv_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(manifest "set(QV_SOURCE_ROOT \"${CMAKE_SOURCE_DIR}\")\n")
  string(APPEND manifest "set(QV_LAYERS \"${QV_LAYERS}\")\n")
  set(checked)
  set(all_files)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files)
    foreach(src ${sources})
      if(src MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} NORMALIZE)
      # Generated in the build folder: not there yet on a first configure, and made by a rule
      # of another folder's target on the next.
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${src} NORMALIZE generated)
      if(generated OR NOT EXISTS ${src})
        continue()
      endif()
      list(APPEND files ${src})
      # A library's header sits beside its source under the same name.
      cmake_path(REPLACE_EXTENSION src LAST_ONLY .h OUTPUT_VARIABLE header)
      if(EXISTS ${header})
        list(APPEND files ${header})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES files)
    if(NOT files)
      continue()
    endif()
    qv_visible_targets(${target} visible)
    get_target_property(direct ${target} LINK_LIBRARIES)
    set(links)
    foreach(lib ${direct})
      if(NOT lib MATCHES "^\\$<" AND TARGET ${lib})
        list(APPEND links ${lib})
      endif()
    endforeach()
    list(TRANSFORM links REPLACE "[^A-Za-z0-9_]" "_")
    string(MAKE_C_IDENTIFIER ${target} id)
    list(APPEND checked ${id})
    list(APPEND all_files ${files})
    list(TRANSFORM visible REPLACE "[^A-Za-z0-9_]" "_")
    string(APPEND manifest "set(QV_NAME_${id} \"${target}\")\n")
    string(APPEND manifest "set(QV_FILES_${id} \"${files}\")\n")
    string(APPEND manifest "set(QV_VISIBLE_${id} \"${visible}\")\n")
    string(APPEND manifest "set(QV_LINKS_${id} \"${links}\")\n")
  endforeach()
  string(APPEND manifest "set(QV_TARGETS \"${checked}\")\n")
  list(REMOVE_DUPLICATES all_files)

  set(manifest_file ${CMAKE_BINARY_DIR}/include_check/targets.cmake)
  file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}" @ONLY)
  set(stamp ${CMAKE_BINARY_DIR}/include_check/passed)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DQV_MANIFEST=${manifest_file} -P
      ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${manifest_file} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake ${all_files}
    COMMENT "Checking that includes only run downwards"
    VERBATIM)
  add_custom_target(include_check ALL DEPENDS ${stamp})
endfunction()
