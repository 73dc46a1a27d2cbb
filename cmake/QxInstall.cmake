# Installation: the library, its public headers, a pkg-config file and a
# CMake package (component "main"); the stand-ins for the camera-control and
# image-scaling libraries as the separate component "simulator", so that a
# developer without hardware can run against virtual cameras. Private
# headers, tests and benchmarks are never installed.
include(CMakePackageConfigHelpers)

set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Qx3dRgbd)

install(TARGETS Qx3dRgbd EXPORT Qx3dRgbdTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT main NAMELINK_COMPONENT main)
install(FILES ${PROJECT_SOURCE_DIR}/src/Interface/Qx3dRgbdApi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qx3drgbd COMPONENT main)
install(EXPORT Qx3dRgbdTargets NAMESPACE Qx3dRgbd:: DESTINATION ${QX_CMAKE_DIR} COMPONENT main)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pkg/Qx3dRgbdConfig.cmake.in
  ${CMAKE_BINARY_DIR}/pkg/Qx3dRgbdConfig.cmake INSTALL_DESTINATION ${QX_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pkg/Qx3dRgbdConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/pkg/Qx3dRgbdConfig.cmake ${CMAKE_BINARY_DIR}/pkg/Qx3dRgbdConfigVersion.cmake
  DESTINATION ${QX_CMAKE_DIR} COMPONENT main)

# pkg-config: the paths are relative to the file's own place, so the
# installed tree can be moved.
configure_file(${PROJECT_SOURCE_DIR}/cmake/pkg/qx3drgbd.pc.in ${CMAKE_BINARY_DIR}/pkg/qx3drgbd.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkg/qx3drgbd.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT main)

# Virtual cameras: the library's run-time loader finds both stand-ins (the
# camera-control and the image-scaling library) in its own folder. The main
# component needs neither: the library links no platform library.
set_target_properties(QxCameraControl QxSimControl Framix PROPERTIES INSTALL_RPATH "\$ORIGIN")
install(TARGETS QxCameraControl QxSimControl Framix
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulator)
install(FILES ${PROJECT_SOURCE_DIR}/sim/camera/include/qxsim_control.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qx3drgbd COMPONENT simulator)

# Debian packages: one per component (cpack -G DEB in the build folder).
set(CPACK_PACKAGE_NAME qx3drgbd)
set(CPACK_PACKAGE_VENDOR "Qx3dRgbd developers")
set(CPACK_PACKAGE_CONTACT "Qx3dRgbd developers <qx3drgbd@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RGB-D camera SDK and computer-vision library")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL main simulator)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME libqx3drgbd1)
set(CPACK_DEBIAN_MAIN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libtinyxml2-9")
set(CPACK_DEBIAN_MAIN_DESCRIPTION
  "Applications that call only the algorithms need nothing more. Camera calls load the camera-control library libQxCameraControl.so at run time, colour rescaling the image-scaling library libFramix.so: platform parts installed separately (or through the simulator package).")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME libqx3drgbd-simulator)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
  "Virtual cameras for development without hardware: stand-ins for the camera-control and image-scaling libraries with virtual GigE and USB cameras.")
include(CPack)
