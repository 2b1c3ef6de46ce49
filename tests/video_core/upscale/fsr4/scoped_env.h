// A temporary directory and an environment variable, each restored when
// its guard goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace Fsr4FrontendTest {

struct TempDir {
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fsr4_frontend_XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

// Sets (a value) or removes (nullopt) a variable until destroyed.
class EnvGuard {
  public:
    EnvGuard(const char* name_, std::optional<std::string> value) : name{name_} {
        if (const char* old_value = std::getenv(name)) old = old_value;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        if (old) {
            setenv(name, old->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    const char* name;
    std::optional<std::string> old;
};

} // namespace Fsr4FrontendTest
