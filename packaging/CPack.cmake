# Debian packages from the install rules in packaging/:
#   cmake --build build --target package
# gives interface-host_<version>_<arch>.deb (the program and its tools) and
# interface-host-simulators_<version>_<arch>.deb (the simulated devices).
# HOST_PACKAGE_MAINTAINER comes from packaging/CMakeLists.txt.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME interface-host)
set(CPACK_PACKAGE_VENDOR RevireDaroda)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${HOST_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL program simulators)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HOST_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME interface-host)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS interface-host-simulators)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "interface server between a hotel PMS and front-desk card devices
The property-management system (PMS) sends one request per TCP connection
and gets one answer: the guest's identity-card data from the identity-card
scanner (police interface), room key cards through a door-lock encoder, or
member cards. An operator window shows what the listener does; a service
unit runs any of the three without a window, one instance per mode.
This package holds the program, a desktop menu entry, the service unit and
the tools pms-send, pms-replay and make-client-db, and the C header for writing a
door-lock or member-card device adapter. The scanner vendor's library and
the device adapters are installed into /usr/lib/interface-host by the
administrator.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/deb/postinst
    ${PROJECT_SOURCE_DIR}/packaging/deb/prerm
    ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)

set(CPACK_DEBIAN_SIMULATORS_PACKAGE_NAME interface-host-simulators)
set(CPACK_DEBIAN_SIMULATORS_PACKAGE_DEPENDS "interface-host (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SIMULATORS_DESCRIPTION
    "simulated card devices for the interface host
Stand-ins for the front-desk hardware, for PMS integrators and
demonstrations: a simulated identity-card scanner library, a simulated
door-lock encoder and member-card device as device adapters, a sample
identity card and make-card to write others. They lie in
/usr/lib/interface-host/sim, apart from the libraries an administrator
installs, and are used only once linked into /usr/lib/interface-host
(see /usr/share/doc/interface-host/service.md).")

include(CPack)
