# The device program: one device library in a process of its own, started
# by the program from its own directory. No Qt, nothing but what a device
# call needs.
add_executable(interface-host-device ${CMAKE_CURRENT_SOURCE_DIR}/interface-host-device.cpp)
target_link_libraries(interface-host-device PRIVATE device police)
target_link_options(interface-host-device PRIVATE -Wl,--as-needed)
