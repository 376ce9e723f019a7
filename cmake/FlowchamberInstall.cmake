# The library for other CMake projects: `find_package(flowchamber)` gives flowchamber::model and
# flowchamber::kinetics, with headers under <flowchamber/model/...> and <flowchamber/kinetics/...>.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS flowchamber_model flowchamber_kinetics EXPORT flowchamberTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Only the public headers: what sits beside the sources is the layers' own business.
foreach(layer model kinetics)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${layer}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.hpp")
endforeach()
install(EXPORT flowchamberTargets NAMESPACE flowchamber:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/flowchamber)

file(WRITE ${PROJECT_BINARY_DIR}/flowchamberConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(SUNDIALS 6.4 COMPONENTS ida nvecserial sunmatrixband sunlinsolband)
find_dependency(Threads)
find_dependency(Eigen3 3.3)
include("${CMAKE_CURRENT_LIST_DIR}/flowchamberTargets.cmake")
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/flowchamberConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/flowchamberConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/flowchamber)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/flowchamberConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/flowchamberConfig.cmake ${PROJECT_BINARY_DIR}/flowchamberConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/flowchamber)
