// The program's string table; on Windows it is the resource script's (vykhwprv.rc).
#include "platform/win32.h"

STOR_STRING_TABLE({100, u"VykHwPrv"}, {101, u"The provider was installed successfully."},
                  {102, u"The provider was uninstalled successfully."})
