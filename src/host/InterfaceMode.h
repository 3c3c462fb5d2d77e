#pragma once

#include <cstdint>

// Which interface a process serves; 0 until the host entry sets it.
enum EInterfaceMode : std::int32_t {
    imNone = 0,
    imDoorlock = 1,
    imPolice = 2,
    imMember = 3,
};
