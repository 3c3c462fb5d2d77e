// The device program: loads one device's library and makes its calls for
// the interface host, which starts it with the kind of device as its
// argument and speaks to it on descriptor 3.
#include "device/AdapterService.h"
#include "devproc/DeviceServer.h"
#include "police/ScannerService.h"

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char** argv) {
    // A library that crashes again and again must not fill the disk.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (argc == 2 && std::strcmp(argv[1], "adapter") == 0) {
        TAdapterService service;
        return deviceserver::Serve(deviceserver::kHostFd, [&service](TDeviceMessage& request) {
            return service.Handle(request);
        });
    }
    if (argc == 2 && std::strcmp(argv[1], "scanner") == 0) {
        TScannerService service;
        return deviceserver::Serve(deviceserver::kHostFd, [&service](TDeviceMessage& request) {
            return service.Handle(request);
        });
    }
    std::fprintf(stderr, "interface-host-device: started by the interface host only\n");
    return 2;
}
