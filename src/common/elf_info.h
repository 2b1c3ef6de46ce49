// The running title's record. Filled once, before the window opens and before
// any reader thread starts; read-only afterwards, so readers take no lock.
// Reading it before it is filled is fatal.
#pragma once

#include <string>
#include <string_view>

#include "common/singleton.h"
#include "common/types.h"

namespace Common {

class ElfInfo {
  public:
    static ElfInfo& Instance() { return *Singleton<ElfInfo>::Instance(); }

    // An empty or missing serial is stored as "UNKNOWN".
    void Fill(std::string_view game_serial, std::string_view title, u32 sdk_version,
              u32 psf_attributes);

    [[nodiscard]] bool IsInitialized() const noexcept { return initialized; }
    [[nodiscard]] std::string_view GameSerial() const;
    [[nodiscard]] std::string_view Title() const;
    [[nodiscard]] std::string_view AppVer() const;
    [[nodiscard]] u32 SdkVersion() const;
    [[nodiscard]] u32 GetPSFAttributes() const;

  private:
    bool initialized = false;
    std::string game_serial;
    std::string title;
    std::string app_ver;
    u32 sdk_version = 0;
    u32 psf_attributes = 0;
};

} // namespace Common
