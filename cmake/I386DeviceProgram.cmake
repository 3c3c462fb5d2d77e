# Some vendors ship their device libraries for i386 only. Such a library
# loads only in a 32-bit process, so the device program is built a second
# time for i386 (interface-host-device-i386) where the compiler can target
# it: gcc-multilib and g++-multilib on Debian. It needs no i386 build of Qt
# or of the other libraries the program uses: the pieces it links are
# declared with host_device_library, which builds each of them for both.
option(HOST_BUILD_I386 "Build the i386 device program for 32-bit device libraries where the compiler can"
       ON)

# Empty, or "-i386": the suffix of each target's i386 twin.
set(HOST_I386_SUFFIX)
if(HOST_BUILD_I386)
  if(HOST_ENABLE_ASAN OR HOST_ENABLE_TSAN OR HOST_BUILD_FUZZ)
    message(STATUS "i386 device program: not built with the sanitizers (they check the 64-bit one)")
  else()
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-m32 -pthread")
    set(CMAKE_REQUIRED_LINK_OPTIONS -m32)
    set(CMAKE_REQUIRED_LIBRARIES ${CMAKE_DL_LIBS})
    check_cxx_source_compiles([[
      #include <dlfcn.h>
      #include <iconv.h>
      #include <string>
      #include <thread>
      int main() {
          std::thread thread([] {});
          thread.join();
          return dlopen(std::string("x").c_str(), RTLD_NOW) == nullptr;
      }]] HOST_CAN_TARGET_I386)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    unset(CMAKE_REQUIRED_LIBRARIES)
    if(HOST_CAN_TARGET_I386)
      set(HOST_I386_SUFFIX -i386)
      message(STATUS "i386 device program: built (interface-host-device-i386)")
    else()
      message(STATUS "i386 device program: NOT built, the compiler cannot target i386; install "
                     "gcc-multilib and g++-multilib (scripts/setup.sh) and configure a fresh build "
                     "directory to load 32-bit device libraries")
    endif()
  endif()
else()
  message(STATUS "i386 device program: not built (HOST_BUILD_I386 is OFF)")
endif()

if(HOST_I386_SUFFIX)
  add_library(project_options-i386 INTERFACE)
  target_link_libraries(project_options-i386 INTERFACE project_options)
  target_compile_options(project_options-i386 INTERFACE -m32)
  target_link_options(project_options-i386 INTERFACE -m32)
endif()

# host_device_library(<name> SOURCES <files> [INCLUDE <directories>]
#                     [LINK <libraries>] [SYSTEM <libraries>])
# A static library of pieces the device program needs: <name>, and its
# i386 twin <name>-i386 from the same sources when the i386 device program
# is built. LINK names other such libraries (each twin links the other's
# twin); SYSTEM names the system's (threads, the dynamic loader).
function(host_device_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;INCLUDE;LINK;SYSTEM")
  foreach(suffix "" ${HOST_I386_SUFFIX})
    add_library(${name}${suffix} STATIC ${ARG_SOURCES})
    target_include_directories(${name}${suffix} PUBLIC ${ARG_INCLUDE})
    list(TRANSFORM ARG_LINK APPEND "${suffix}" OUTPUT_VARIABLE links)
    target_link_libraries(${name}${suffix} PUBLIC project_options${suffix} ${links} ${ARG_SYSTEM})
  endforeach()
endfunction()
