// vykhwprv's entry: started by COM (with "-Embedding"), by the service control manager, or by hand with
// "-RegServer", "-Service" or "-UnregServer". Its exit codes are HRESULTs and registry errors, whole.
#include "platform/win32.h"
#include "vds/vykhwprv/Module.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    return vykhwprv::programMain(instance, commandLine);
}
STOR_WINMAIN_ENTRY(WinMain)
