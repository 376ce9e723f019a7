# Each layer of the program is a library of its own. Its public headers live in its folder's
# include/flowchamber/LAYER/ and are reached as <flowchamber/LAYER/name.hpp>; its private headers sit
# beside its sources and are included by their plain names. A layer's include folder is handed only
# to the layers that link it, so an include of a layer that is not among a layer's dependencies does
# not compile.
function(flowchamber_layer name)
  cmake_parse_arguments(LAYER "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  set(target flowchamber_${name})
  add_library(${target} STATIC ${LAYER_SOURCES})
  add_library(flowchamber::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:include>)
  target_link_libraries(${target} PUBLIC ${LAYER_PUBLIC_LINKS} PRIVATE ${LAYER_PRIVATE_LINKS})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
endfunction()
