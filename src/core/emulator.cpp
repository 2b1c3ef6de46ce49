#include "core/emulator.h"

#include "common/elf_info.h"

namespace Core::Emulator {

void FillElfInfo(const ZarnGpuConfig& config) {
    Common::ElfInfo::Instance().Fill(config.title_id ? config.title_id : "UNKNOWN",
                                     config.title ? config.title : "", config.sdk_version,
                                     config.attribute);
}

} // namespace Core::Emulator
