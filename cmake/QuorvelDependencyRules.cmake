# The rules between the parts, checked over the target graph at configure time, so that
# breaking one fails the build (and CI) at once:
#   sensor/ depends on nothing of ours;
#   frame/ never reaches back into api/ (nor knows the simulator or the host);
#   the library (api/, frame/, sensor/) never links the simulator nor any runtime: it links
#     the runtime interface, sensor/'s declarations, and loads the runtime at run time;
#   the host never links the library (it loads it at run time, as any host does).
# The include lines are checked by a test (tests/dependency_rules).
# QUORVEL_BREAK_DEPENDENCY_RULE adds one forbidden link, for the test that shows each rule
# fails the configure when broken.

# Targets reached from target through link libraries. With usage, link-only entries
# ($<LINK_ONLY:...>) are not followed: what remains is what reaches the compile.
function(quorvel_reached_targets target mode out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      if(link MATCHES "^\\$<LINK_ONLY:(.+)>$")
        if(mode STREQUAL "usage")
          continue()
        endif()
        set(link ${CMAKE_MATCH_1})
      endif()
      if(TARGET ${link})
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          set(link ${aliased})
        endif()
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The targets defined in one of our folders; none for a folder this build leaves out.
function(quorvel_part_targets dir out)
  set(targets "")
  get_property(parts DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  if(${PROJECT_SOURCE_DIR}/${dir} IN_LIST parts)
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
  endif()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(quorvel_forbid target mode forbidden rule)
  if(NOT TARGET ${target})
    return()
  endif()
  quorvel_reached_targets(${target} ${mode} reached)
  foreach(other IN LISTS forbidden)
    if(other IN_LIST reached)
      message(FATAL_ERROR "Dependency rule broken: ${rule} (${target} reaches ${other})")
    endif()
  endforeach()
endfunction()

function(quorvel_check_dependency_rules)
  set(break "${QUORVEL_BREAK_DEPENDENCY_RULE}")
  if(break STREQUAL "sensor")
    target_link_libraries(quorvel_sensor INTERFACE quorvel_frame)
  elseif(break STREQUAL "frame")
    target_link_libraries(quorvel_frame PUBLIC Quorvel_x64)
  elseif(break STREQUAL "library")
    target_link_libraries(Quorvel_x64 PRIVATE quorvel_sim)
  elseif(break STREQUAL "host")
    target_link_libraries(quorvel PRIVATE Quorvel_x64)
  endif()

  quorvel_part_targets(sensor sensor_targets)
  quorvel_part_targets(frame frame_targets)
  quorvel_part_targets(api api_targets)
  quorvel_part_targets(sim sim_targets)
  quorvel_part_targets(host host_targets)
  list(REMOVE_ITEM frame_targets quorvel_frame_internals)  # frame/'s own tests' view of it

  quorvel_forbid(quorvel_sensor link "${frame_targets};${api_targets};${sim_targets};${host_targets}"
    "sensor/ depends on nothing of ours")
  quorvel_forbid(quorvel_frame link "${api_targets};${sim_targets};${host_targets}"
    "frame/ never reaches back into api/ and knows neither the simulator nor the host")
  foreach(target IN LISTS api_targets)
    quorvel_forbid(${target} link "${sim_targets}"
      "the library never links the simulator: it loads its runtime at run time")
    quorvel_forbid(${target} link "${host_targets}" "the library never knows the host")
  endforeach()
  foreach(target IN LISTS host_targets)
    quorvel_forbid(${target} link "${api_targets};${frame_targets}"
      "the host never links the library: it loads it at run time")
  endforeach()
endfunction()

quorvel_check_dependency_rules()
