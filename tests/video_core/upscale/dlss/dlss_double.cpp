// A stand-in for the DLSS bridge library. It answers through the same table
// and writes what it is asked into the directory DLSS_DOUBLE_DIR names:
// calls.txt (one line per call), create.bin and evaluate.bin (the records
// as received). DLSS_DOUBLE_MODE picks a failure: version2,
// configure_fails, instance_query_fails, new_extension, device_query_fails,
// missing_device_extension, initialize_fails. Its evaluation blits the
// colour input over the whole output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "video_core/vulkan/dlss_bridge.h"

namespace {

// Read anew at each call. Without the variable the result equals none of the mode names, so each
// step takes its succeeding branch.
std::string Mode() {
    const char* mode = std::getenv("DLSS_DOUBLE_MODE");
    return mode != nullptr ? mode : "";
}

std::string OutPath(const char* name) {
    const char* dir = std::getenv("DLSS_DOUBLE_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

// Opens, appends and closes for each line, so the order of calls is kept and a line is on file
// even if the process dies later. Since it appends, each run needs a fresh directory.
void Note(const std::string& line) {
    if (FILE* file = std::fopen(OutPath("calls.txt").c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Replaces an earlier file of that name, so the last record received is the one left to compare.
void Keep(const char* name, const void* bytes, size_t size) {
    if (FILE* file = std::fopen(OutPath(name).c_str(), "wb")) {
        std::fwrite(bytes, 1, size, file);
        std::fclose(file);
    }
}

// Turns the paths back into UTF-8 so that the test can compare them with the directory it made. A
// null pointer gives an empty string.
std::string Utf8(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        char32_t code = *text;
        // Looking at text[1] stays in bounds: the current unit is not the terminator, so the next
        // one is at worst the terminator itself.
        if (code >= 0xD800 && code < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            // D834 DD1E becomes 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E, which the last branch
            // writes as F0 9D 84 9E.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            // U+00FC gives 0xC0 | 3 and 0x80 | 0x3C, the bytes C3 BC.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

VkExtensionProperties Extension(const char* name, uint32_t version) {
    VkExtensionProperties extension{};
    std::snprintf(extension.extensionName, sizeof extension.extensionName, "%s", name);
    extension.specVersion = version;
    return extension;
}

// Set by Initialize and called by Evaluate, so an evaluation needs a successful initialisation
// before it.
PFN_vkCmdBlitImage cmd_blit = nullptr;

int32_t Configure(const char16_t* executable_directory, const char16_t* data_directory,
                  ZarnDlssLog log) {
    // Noted before the failure is decided, as in the other calls, so a failing call still appears
    // in calls.txt.
    Note("configure " + Utf8(executable_directory) + "|" + Utf8(data_directory));
    if (Mode() == "configure_fails") return 0;
    // Levels 0 and 2 come out as a plain "DLSS: " line and a "DLSS: warning: " line. In the
    // failing mode neither is sent.
    log(0, "double configured");
    log(2, "double warns");
    return 1;
}

int32_t GetInstanceExtensions(uint32_t* count, VkExtensionProperties** extensions) {
    Note("get_instance_extensions");
    if (Mode() == "instance_query_fails") return 0;
    // Twice in the list, and the second already enabled by the caller.
    static VkExtensionProperties list[3];
    // Version 1000 is above what the driver offers, so the front end has to treat the extension as
    // missing although its name is there.
    list[0] =
        Extension("VK_KHR_get_physical_device_properties2", Mode() == "new_extension" ? 1000 : 1);
    list[1] = Extension("VK_KHR_get_physical_device_properties2", 1);
    list[2] = Extension("VK_EXT_debug_utils", 1);
    *count = 3;
    *extensions = list;
    return 1;
}

int32_t GetDeviceExtensions(VkInstance, VkPhysicalDevice, uint32_t* count,
                            VkExtensionProperties** extensions) {
    Note("get_device_extensions");
    if (Mode() == "device_query_fails") return 0;
    // Static, because the caller receives a pointer into the list and reads it after this function
    // has returned.
    static VkExtensionProperties list[3];
    list[0] = Extension("VK_KHR_external_memory_fd", 1);
    list[1] = Extension("VK_KHR_push_descriptor", 1);
    // Always filled in but counted only in the missing_device_extension mode; otherwise the count
    // of 2 hides it.
    list[2] = Extension("VK_NVX_binary_import", 1);
    *count = Mode() == "missing_device_extension" ? 3 : 2;
    *extensions = list;
    return 1;
}

int32_t Initialize(VkInstance, VkPhysicalDevice, VkDevice device, PFN_vkGetInstanceProcAddr,
                   PFN_vkGetDeviceProcAddr get_device_proc_addr) {
    Note("initialize");
    if (Mode() == "initialize_fails") return 0;
    cmd_blit = reinterpret_cast<PFN_vkCmdBlitImage>(get_device_proc_addr(device, "vkCmdBlitImage"));
    return cmd_blit != nullptr;
}

int32_t CreateFeature(VkCommandBuffer, const ZarnDlssCreateRecord* record) {
    Note("create_feature");
    // Eight 32-bit values. The length is a plain number that has to agree with what the child
    // builds.
    Keep("create.bin", record, 32);
    return 1;
}

int32_t Evaluate(VkCommandBuffer cmd, const ZarnDlssEvaluateRecord* record) {
    Note("evaluate");
    // Four resources of 48 bytes plus 20 bytes of frame values.
    Keep("evaluate.bin", record, 212);
    const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    const VkImageBlit region{
        layers,
        {{0, 0, 0},
         {static_cast<int32_t>(record->color.width), static_cast<int32_t>(record->color.height),
          1}},
        layers,
        {{0, 0, 0},
         {static_cast<int32_t>(record->output.width), static_cast<int32_t>(record->output.height),
          1}},
    };
    // Both images must already be in the general layout, which the child sees to. Nearest
    // filtering copies texels without blending, so the child can compare them bit for bit.
    cmd_blit(cmd, record->color.image, VK_IMAGE_LAYOUT_GENERAL, record->output.image,
             VK_IMAGE_LAYOUT_GENERAL, 1, &region, VK_FILTER_NEAREST);
    return 1;
}

void ReleaseFeature() {
    Note("release_feature");
}

void Shutdown() {
    Note("shutdown");
}

// The version comes first, and the functions follow in the order the struct declares them. The
// table is not const because version2 mode changes its version.
ZarnDlssApi table{1,
                  0,
                  &Configure,
                  &GetInstanceExtensions,
                  &GetDeviceExtensions,
                  &Initialize,
                  &CreateFeature,
                  &Evaluate,
                  &ReleaseFeature,
                  &Shutdown};

// Runs as the library is loaded, before get_api can be asked for. A road with no "loaded" line
// thus proves that the library was never opened.
__attribute__((constructor)) void Loaded() {
    Note("loaded");
}

} // namespace

// C linkage and default visibility keep the symbol findable by its plain name in the loaded
// library.
extern "C" __attribute__((visibility("default"))) const ZarnDlssApi* ZarnDlssGetApi() {
    Note("get_api");
    if (Mode() == "version2") table.version = 2;
    return &table;
}
