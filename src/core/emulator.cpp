/*
 * Hands the title's data to the ElfInfo instance, replacing null text pointers before Fill sees
 * them.
 */
#include "core/emulator.h"

#include "common/elf_info.h"

namespace Core::Emulator {

void FillElfInfo(const char* title_id, const char* title, u32 sdk_version, u32 attribute) {
    Common::ElfInfo::Instance().Fill(title_id ? title_id : "UNKNOWN", title ? title : "",
                                     sdk_version, attribute);
}

} // namespace Core::Emulator
