// Pipeline-binary files: the driver's own compiled graphics pipelines, kept
// beside the shader and pipeline records so that a later run spares the
// driver compilation as well. One "GPB1" file per pipeline key, in the
// "pipeline-binaries" directory of the game's cache directory.
//
// Files come from disk and are hostile: every length is checked against the
// limits and the bytes that remain, the trailer hash covers every byte, and
// nothing larger than MaxFileSize is read or written. Every failure of the
// binary path degrades to compiling the pipeline.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/vulkan/common.h"

namespace Vulkan {

struct GraphicsPipelineKey;

namespace PipelineBinaryCache {

inline constexpr u64 MaxFileSize = u64{64} << 20;
inline constexpr std::size_t MaxKeySize = 32;
inline constexpr std::size_t MaxBinaries = 32;
inline constexpr char DirectoryName[] = "pipeline-binaries";

using Bytes = std::vector<u8>;

struct Binary {
    Bytes key;  // 1 to MaxKeySize bytes
    Bytes data; // 1 byte to MaxFileSize

    friend bool operator==(const Binary&, const Binary&) = default;
};

// 1 to MaxKeySize bytes.
[[nodiscard]] bool ValidKey(std::span<const u8> key);
// The key in lower-case hexadecimal, two digits a byte, and ".bin".
[[nodiscard]] std::string FileName(std::span<const u8> pipeline_key);

// Empty when a limit is broken: a key not valid, no binaries or more than
// MaxBinaries, a binary key not valid, binary data empty or too large, or a
// file above MaxFileSize.
[[nodiscard]] Bytes Encode(std::span<const u8> global_key, std::span<const u8> pipeline_key,
                           u64 name_value, std::span<const Binary> binaries);
// Nothing unless the file is whole, made for these keys and this name value,
// and within every limit.
[[nodiscard]] std::optional<std::vector<Binary>> Decode(std::span<const u8> file,
                                                        std::span<const u8> global_key,
                                                        std::span<const u8> pipeline_key,
                                                        u64 name_value);
// Writes a temporary file beside the path and renames it over the path, so
// readers see the old file or the new one. False, and no temporary file
// left, on any failure.
bool Save(const std::filesystem::path& path, std::span<const u8> file);
[[nodiscard]] std::optional<std::vector<Binary>> Load(const std::filesystem::path& path,
                                                      std::span<const u8> global_key,
                                                      std::span<const u8> pipeline_key,
                                                      u64 name_value);
// Files of the older naming ("<16 hex digits>_<key in hex>.bin", name value
// the 16 digits) for this key: the first that decodes is saved again under
// the new name with name value 0 and its binaries returned; the legacy file
// stays. A directory is indexed once per process.
[[nodiscard]] std::optional<std::vector<Binary>> LoadLegacy(const std::filesystem::path& directory,
                                                            std::span<const u8> global_key,
                                                            std::span<const u8> pipeline_key);

// Process-wide counters, relaxed atomic adds from any thread.
extern std::atomic<u64> binary_hits;
extern std::atomic<u64> binary_misses;
extern std::atomic<u64> binary_rejected;
extern std::atomic<u64> binary_saved;
extern std::atomic<u64> binary_errors;
extern std::atomic<u64> binary_restore_ns;
extern std::atomic<u64> binary_restore_calls;
extern std::atomic<u64> binary_compile_ns;
extern std::atomic<u64> binary_compile_calls;
extern std::atomic<u64> binary_key_ns;
extern std::atomic<u64> binary_load_ns;
extern std::atomic<u64> binary_handles_ns;

// "Pipeline binary cache: ..." with the counters, and a line end.
[[nodiscard]] std::string CounterLine();

} // namespace PipelineBinaryCache

// What the binary path asks of the driver: the calls of VK_KHR_pipeline_binary
// on opaque handles, so the path runs on a stand-in where the device has no
// such extension.
class PipelineBinaryDriver {
  public:
    using Handle = u64;

    virtual ~PipelineBinaryDriver() = default;

    // The pipeline key of the create info with pipeline-create-flags-2
    // `flags2` at the head of its chain.
    virtual vk::Result GetPipelineKey(const vk::GraphicsPipelineCreateInfo& info, u64 flags2,
                                      PipelineBinaryCache::Bytes& key) = 0;
    // Plain: the caller's create info with the pipeline cache. Otherwise
    // flags-2 `flags2` heads the chain, preceded by the binaries when there
    // are some, and no pipeline cache is used. A handle returned with an
    // error is the caller's to destroy.
    virtual vk::Result CreatePipeline(const vk::GraphicsPipelineCreateInfo& info,
                                      vk::PipelineCache cache, bool plain, u64 flags2,
                                      std::span<const Handle> binaries, Handle& pipeline) = 0;
    // One binary handle per stored binary.
    virtual vk::Result CreateBinariesFromData(std::span<const PipelineBinaryCache::Binary> binaries,
                                              std::vector<Handle>& handles) = 0;
    // How many binaries a pipeline compiled with capture holds.
    virtual vk::Result CountPipelineBinaries(Handle pipeline, u32& count) = 0;
    virtual vk::Result CreateBinariesFromPipeline(Handle pipeline, u32 count,
                                                  std::vector<Handle>& handles) = 0;
    // The data size and binary key of one binary, then its data.
    virtual vk::Result QueryBinaryData(Handle binary, u64& size,
                                       PipelineBinaryCache::Bytes& key) = 0;
    virtual vk::Result FetchBinaryData(Handle binary, PipelineBinaryCache::Bytes& data) = 0;
    virtual vk::Result ReleaseCapturedData(Handle pipeline) = 0;
    virtual void DestroyBinary(Handle binary) = 0;
    virtual void DestroyPipeline(Handle pipeline) = 0;
};

// The driver of a device. Without VK_KHR_pipeline_binary in the headers it
// creates pipelines plainly and answers every binary call with
// eErrorExtensionNotPresent.
class DevicePipelineBinaryDriver final : public PipelineBinaryDriver {
  public:
    explicit DevicePipelineBinaryDriver(vk::Device device_) : device{device_} {}

    vk::Result GetPipelineKey(const vk::GraphicsPipelineCreateInfo& info, u64 flags2,
                              PipelineBinaryCache::Bytes& key) override;
    vk::Result CreatePipeline(const vk::GraphicsPipelineCreateInfo& info, vk::PipelineCache cache,
                              bool plain, u64 flags2, std::span<const Handle> binaries,
                              Handle& pipeline) override;
    vk::Result CreateBinariesFromData(std::span<const PipelineBinaryCache::Binary> binaries,
                                      std::vector<Handle>& handles) override;
    vk::Result CountPipelineBinaries(Handle pipeline, u32& count) override;
    vk::Result CreateBinariesFromPipeline(Handle pipeline, u32 count,
                                          std::vector<Handle>& handles) override;
    vk::Result QueryBinaryData(Handle binary, u64& size, PipelineBinaryCache::Bytes& key) override;
    vk::Result FetchBinaryData(Handle binary, PipelineBinaryCache::Bytes& data) override;
    vk::Result ReleaseCapturedData(Handle pipeline) override;
    void DestroyBinary(Handle binary) override;
    void DestroyPipeline(Handle pipeline) override;

  private:
    vk::Device device;
};

// Creates a graphics pipeline through the binary files: restored from the
// stored binaries of its pipeline key when the driver takes them, otherwise
// compiled with capture and its binaries stored. Without a global key or
// with the cache switch off, a plain creation. The graphics key plays no
// part. Any thread; the result is the pipeline creation's.
std::pair<vk::Result, PipelineBinaryDriver::Handle>
CreateCachedGraphicsPipeline(PipelineBinaryDriver& driver, vk::PipelineCache cache,
                             const vk::GraphicsPipelineCreateInfo& info,
                             const GraphicsPipelineKey& key, std::span<const u8> global_key,
                             const std::filesystem::path& directory);

// Prints the counter line on standard output.
void ReportPipelineBinaryCache();

} // namespace Vulkan
