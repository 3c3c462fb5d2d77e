# The device program: one device library in a process of its own, started
# by the program from its own directory. No Qt, nothing but what a device
# call needs; built for i386 too where the compiler can target it
# (cmake/I386DeviceProgram.cmake), for 32-bit device libraries.
foreach(suffix "" ${HOST_I386_SUFFIX})
  add_executable(interface-host-device${suffix} ${CMAKE_CURRENT_SOURCE_DIR}/interface-host-device.cpp)
  target_link_libraries(interface-host-device${suffix} PRIVATE device_service${suffix}
                        scanner_service${suffix})
  target_link_options(interface-host-device${suffix} PRIVATE -Wl,--as-needed)
endforeach()
# The i386 one needs of the i386 system only its C library (libc6-i386), as
# a vendor's 32-bit library does anyway.
if(HOST_I386_SUFFIX)
  target_link_options(interface-host-device-i386 PRIVATE -static-libstdc++ -static-libgcc)
endif()
