// The concrete provider that the class object's provider objects load.
#include "vds/vykhwprv/Module.h"

namespace vykhwprv {

vds::VdsProviderFactory providerFactory() { return nullptr; }

}  // namespace vykhwprv
