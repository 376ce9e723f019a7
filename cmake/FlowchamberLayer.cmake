# Each layer of the program is a library of its own whose headers are reached as
# <flowchamber/LAYER/name.hpp>. The include folder of a layer holds that layer alone (a link to
# its source folder), so a layer sees exactly the layers it links: an include of a layer that is
# not among its dependencies does not compile.
function(flowchamber_layer name)
  cmake_parse_arguments(LAYER "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  set(target flowchamber_${name})
  add_library(${target} STATIC ${LAYER_SOURCES})
  add_library(flowchamber::${name} ALIAS ${target})
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root}/flowchamber)
  if(NOT EXISTS ${root}/flowchamber/${name})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/flowchamber/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}> $<INSTALL_INTERFACE:include>)
  target_link_libraries(${target} PUBLIC ${LAYER_PUBLIC_LINKS} PRIVATE ${LAYER_PRIVATE_LINKS})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
endfunction()
