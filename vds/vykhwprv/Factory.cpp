// The concrete provider that the class object's provider objects load: the Vyk back end over storkyx.
#include "vds/Vyk.h"
#include "vds/vykhwprv/Module.h"

namespace vykhwprv {

vds::VdsProviderFactory providerFactory() { return &vds::VykHwProvider::create; }

}  // namespace vykhwprv
