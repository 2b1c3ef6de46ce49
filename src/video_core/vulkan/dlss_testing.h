// What tests may change in the DLSS front end. Nothing the executable runs
// includes this header, so no setting or variable reaches it.
#pragma once

#include "common/types.h"

namespace Vulkan::DlssTesting {

// The vendor id the device step reads in place of the device's own; 0 reads
// the device's again. Set before the device is created.
void SetVendorId(u32 vendor_id);

} // namespace Vulkan::DlssTesting
