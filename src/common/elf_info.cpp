#include "common/elf_info.h"

#include "common/assert.h"

namespace Common {

void ElfInfo::Fill(std::string_view game_serial_, std::string_view title_, u32 sdk_version_,
                   u32 psf_attributes_) {
    game_serial = game_serial_.empty() ? "UNKNOWN" : std::string{game_serial_};
    title = title_;
    sdk_version = sdk_version_;
    psf_attributes = psf_attributes_;
    initialized = true;
}

std::string_view ElfInfo::GameSerial() const {
    ASSERT(initialized);
    return game_serial;
}

std::string_view ElfInfo::Title() const {
    ASSERT(initialized);
    return title;
}

std::string_view ElfInfo::AppVer() const {
    ASSERT(initialized);
    return app_ver;
}

u32 ElfInfo::SdkVersion() const {
    ASSERT(initialized);
    return sdk_version;
}

u32 ElfInfo::GetPSFAttributes() const {
    ASSERT(initialized);
    return psf_attributes;
}

} // namespace Common
