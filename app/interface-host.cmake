# The program: police interface on the scanner library beside it.
add_executable(interface-host ${CMAKE_CURRENT_SOURCE_DIR}/interface-host.cpp)
target_link_libraries(interface-host PRIVATE host_forms)
# It starts the device program from beside itself: built with it.
foreach(suffix "" ${HOST_I386_SUFFIX})
  add_dependencies(interface-host interface-host-device${suffix})
endforeach()
