# The program with simulated devices, in any interface mode.
if(TARGET simdevices)
  add_executable(interface-host-sim ${CMAKE_CURRENT_SOURCE_DIR}/interface-host-sim.cpp)
  target_link_libraries(interface-host-sim PRIVATE forms host police doorlock member simdevices)
  if(TARGET termb)
    add_dependencies(interface-host-sim termb)
  endif()
endif()
