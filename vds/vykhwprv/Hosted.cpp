// vykhwprv as a hosted program (libvykhwprv.so): the Virtual Disk Service's simulator starts it inside its
// own process, as Windows would start the server or the service.
#include "platform/win32.h"
#include "vds/vykhwprv/Module.h"

namespace {

int hostedMain(HINSTANCE instance, LPSTR commandLine) { return vykhwprv::programMain(instance, commandLine); }

}  // namespace

STOR_HOSTED_PROGRAM("vykhwprv", hostedMain)
