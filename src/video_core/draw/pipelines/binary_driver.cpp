// Creation of graphics pipelines through the pipeline-binary files, and the
// device's side of it.
#include <chrono>
#include <cstdio>

#include "video_core/draw/pipelines/graphics_pipeline.h"
#include "video_core/draw/pipelines/binaries.h"

namespace Vulkan {

namespace {

using namespace PipelineBinaryCache;
using Clock = std::chrono::steady_clock;
using Handle = PipelineBinaryDriver::Handle;

// VK_PIPELINE_CREATE_2_CAPTURE_DATA_BIT_KHR.
constexpr u64 CaptureFlag = 0x80000000ull;

// Relaxed order is enough because the counters are plain statistics and no other data is published
// through them.
void AddSince(std::atomic<u64>& counter, Clock::time_point start) {
    counter.fetch_add(
        static_cast<u64>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()),
        std::memory_order_relaxed);
}

void Count(std::atomic<u64>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
}

// Clearing the list makes a second call harmless, so the rejection path, the exception handler and
// the final cleanup can all use it on the same vector.
void DestroyAll(PipelineBinaryDriver& driver, std::vector<Handle>& handles) {
    for (const Handle handle : handles) {
        driver.DestroyBinary(handle);
    }
    handles.clear();
}

// Prints the counter line after every 256th creation through the files.
struct CounterLineOnLeaving {
    // Runs on leaving the creation function, after that creation has added its hit or miss. For
    // example, 200 hits and 56 misses make 256 and print the line.
    ~CounterLineOnLeaving() {
        const u64 total = binary_hits.load() + binary_misses.load();
        if (total != 0 && total % 256 == 0) ReportPipelineBinaryCache();
    }
};

} // namespace

// Tries in turn the file under the new name, a legacy file, a compile with capture, and last a
// plain creation with the pipeline cache. Failures of the binary steps are counted and lead to the
// next way, so the caller sees an error only from a plain creation. The caller owns the returned
// pipeline.
std::pair<vk::Result, Handle>
CreateCachedGraphicsPipeline(PipelineBinaryDriver& driver, vk::PipelineCache cache,
                             const vk::GraphicsPipelineCreateInfo& info, const GraphicsPipelineKey&,
                             std::span<const u8> global_key,
                             const std::filesystem::path& directory) {
    // Widened to 64 bits because a flags-2 structure in the chain replaces the create info's own
    // flags; they must be carried over or they would be lost.
    const u64 flags = static_cast<VkPipelineCreateFlags>(info.flags);
    // The parameter decides only whether the time and the call count as a compile in the cache's
    // statistics; the driver call is the same either way.
    const auto plain = [&](bool compile) -> std::pair<vk::Result, Handle> {
        Handle pipeline = 0;
        const Clock::time_point start = Clock::now();
        const vk::Result result = driver.CreatePipeline(info, cache, true, 0, {}, pipeline);
        AddSince(g_zarn_pipeline_driver_ns, start);
        if (compile) {
            AddSince(binary_compile_ns, start);
            Count(binary_compile_calls);
        }
        return {result, pipeline};
    };
    // Returns before the guard below exists, so such creations touch none of the cache's counters
    // and never print the line.
    if (global_key.empty()) return plain(false);
    const CounterLineOnLeaving leaving;

    Bytes key;
    std::filesystem::path path;
    std::vector<Handle> handles;
    Handle pipeline = 0;
    try {
        const Clock::time_point key_start = Clock::now();
        // The key is asked for with the same flags as the capturing compile below, so the name
        // looked up here is the name its file is saved under.
        const vk::Result key_result = driver.GetPipelineKey(info, flags | CaptureFlag, key);
        AddSince(binary_key_ns, key_start);
        // Counts a miss as well as an error, which keeps hits plus misses equal to the number of
        // creations. A global key longer than MaxKeySize also ends here.
        if (key_result != vk::Result::eSuccess || !ValidKey(key) || !ValidKey(global_key)) {
            Count(binary_errors);
            Count(binary_misses);
            return plain(true);
        }

        const Clock::time_point load_start = Clock::now();
        path = directory / FileName(key);
        // New files carry the name value 0. The legacy lookup runs when the new file is absent and
        // also when it does not decode.
        std::optional<std::vector<Binary>> stored = Load(path, global_key, key, 0);
        if (!stored) stored = LoadLegacy(directory, global_key, key);
        AddSince(binary_load_ns, load_start);

        if (stored) {
            const Clock::time_point handles_start = Clock::now();
            vk::Result result = driver.CreateBinariesFromData(*stored, handles);
            AddSince(binary_handles_ns, handles_start);
            if (result == vk::Result::eSuccess) {
                const Clock::time_point restore_start = Clock::now();
                // Restoring leaves out the capture flag: Vulkan does not allow capture together
                // with supplied binaries.
                result = driver.CreatePipeline(info, {}, false, flags, handles, pipeline);
                AddSince(g_zarn_pipeline_driver_ns, restore_start);
                AddSince(binary_restore_ns, restore_start);
                Count(binary_restore_calls);
            }
            if (result == vk::Result::eSuccess) {
                Count(binary_hits);
                // The binaries were needed only as input to the creation, so their handles go as
                // soon as the pipeline exists.
                DestroyAll(driver, handles);
                return {vk::Result::eSuccess, pipeline};
            }
            // A handle can come back together with an error and is ours to destroy. It is then set
            // to 0 so that neither the handler below nor the compile step meets a stale handle.
            if (pipeline != 0) driver.DestroyPipeline(pipeline);
            pipeline = 0;
            Count(binary_rejected);
            DestroyAll(driver, handles);
        }
    } catch (...) {
        // Reached for instance when memory runs out or a path operation throws. Handles and
        // pipeline are declared outside the try block so they can be released here; control then
        // goes on to the compile.
        Count(binary_errors);
        DestroyAll(driver, handles);
        if (pipeline != 0) driver.DestroyPipeline(pipeline);
        pipeline = 0;
    }

    // Compile with capture.
    Count(binary_misses);
    // Also reached after a rejected restore; the file saved further down then replaces the
    // rejected one.
    const Clock::time_point compile_start = Clock::now();
    const vk::Result compiled =
        driver.CreatePipeline(info, {}, false, flags | CaptureFlag, {}, pipeline);
    AddSince(g_zarn_pipeline_driver_ns, compile_start);
    AddSince(binary_compile_ns, compile_start);
    Count(binary_compile_calls);
    if (compiled != vk::Result::eSuccess) {
        Count(binary_errors);
        if (pipeline != 0) driver.DestroyPipeline(pipeline);
        // The miss is already counted, so only the compile time and calls grow again. This attempt
        // uses the caller's pipeline cache and no capture.
        return plain(true);
    }

    // The pipeline is usable whether or not its binaries are stored.
    try {
        u32 count = 0;
        // The order of the tests matters: the count must be known and lie within 1 to MaxBinaries
        // before it sizes the array of handles.
        if (key.empty()) {
            // Nothing to name a file by: an error came before the key.
        } else if (driver.CountPipelineBinaries(pipeline, count) != vk::Result::eSuccess ||
                   count == 0 || count > MaxBinaries ||
                   driver.CreateBinariesFromPipeline(pipeline, count, handles) !=
                       vk::Result::eSuccess) {
            Count(binary_errors);
        } else {
            std::vector<Binary> binaries;
            u64 total = 0;
            bool whole = true;
            for (const Handle handle : handles) {
                // The reference is valid only until the next emplace_back, so it is not kept past
                // this round.
                Binary& binary = binaries.emplace_back();
                u64 size = 0;
                // The reported size is checked before any data is fetched. With 40 MiB collected,
                // a binary of 30 MiB would make 70 MiB, above the limit of 64, so nothing is
                // stored. Both terms are at most 64 MiB when added, so the sum cannot overflow.
                // The last test catches a fetch that delivered fewer bytes than announced.
                if (driver.QueryBinaryData(handle, size, binary.key) != vk::Result::eSuccess ||
                    size == 0 || size > MaxFileSize || total + size > MaxFileSize ||
                    !ValidKey(binary.key) ||
                    driver.FetchBinaryData(handle, binary.data) != vk::Result::eSuccess ||
                    binary.data.size() != size) {
                    // One unusable binary discards the whole set, since a file must hold all the
                    // binaries of its pipeline.
                    whole = false;
                    break;
                }
                total += size;
            }
            if (!whole) {
                Count(binary_errors);
            } else {
                const Bytes file = Encode(global_key, key, 0, binaries);
                // Encode can still return an empty file here, because keys and length fields add
                // to the data total checked above.
                Count(!file.empty() && Save(path, file) ? binary_saved : binary_errors);
            }
        }
    } catch (...) {
        Count(binary_errors);
    }
    // Must follow the creation of the binaries, because a pipeline whose captured data is released
    // can no longer supply them. It stands outside the try block so that it also runs when storing
    // failed.
    if (driver.ReleaseCapturedData(pipeline) != vk::Result::eSuccess) Count(binary_errors);
    // Also covers handles from a CreateBinariesFromPipeline call that returned an error after
    // making some of them.
    DestroyAll(driver, handles);
    return {vk::Result::eSuccess, pipeline};
}

namespace {

// bit_cast compiles only if the Vulkan handle is 64 bits wide like Handle. A null pipeline becomes
// 0, which the creation code reads as no pipeline.
Handle FromPipeline(vk::Pipeline pipeline) {
    return std::bit_cast<Handle>(static_cast<VkPipeline>(pipeline));
}

vk::Pipeline ToPipeline(Handle handle) {
    return vk::Pipeline{std::bit_cast<VkPipeline>(handle)};
}

} // namespace

// With binaries the chain is binary info, then flags-2, then the caller's own chain; without them
// it starts at flags-2. The caller's create info is not modified.
vk::Result DevicePipelineBinaryDriver::CreatePipeline(const vk::GraphicsPipelineCreateInfo& info,
                                                      vk::PipelineCache cache, bool plain,
                                                      u64 flags2, std::span<const Handle> binaries,
                                                      Handle& pipeline) {
    vk::Pipeline created{};
    if (plain) {
        const vk::Result result =
            device.createGraphicsPipelines(cache, 1, &info, nullptr, &created);
        pipeline = FromPipeline(created);
        return result;
    }
#ifdef VK_KHR_pipeline_binary
    std::vector<vk::PipelineBinaryKHR> handles;
    for (const Handle handle : binaries) {
        handles.push_back(vk::PipelineBinaryKHR{std::bit_cast<VkPipelineBinaryKHR>(handle)});
    }
    // Linking to info.pNext keeps the caller's extension structures; without it they would drop
    // out of the creation.
    vk::PipelineCreateFlags2CreateInfoKHR flags_info{vk::PipelineCreateFlags2KHR{flags2},
                                                     info.pNext};
    vk::PipelineBinaryInfoKHR binary_info{handles, &flags_info};
    // A shallow copy is enough, since only the head of the chain differs. The structures it points
    // to are locals and live until the driver call returns.
    vk::GraphicsPipelineCreateInfo copy = info;
    copy.pNext = handles.empty() ? static_cast<const void*>(&flags_info) : &binary_info;
    const vk::Result result = device.createGraphicsPipelines({}, 1, &copy, nullptr, &created);
    // Set on failure too, so that the caller can destroy whatever came back with the error.
    pipeline = FromPipeline(created);
    return result;
#else
    (void)flags2;
    (void)binaries;
    pipeline = 0;
    return vk::Result::eErrorExtensionNotPresent;
#endif
}

#ifdef VK_KHR_pipeline_binary

namespace {

vk::PipelineBinaryKHR ToBinary(Handle handle) {
    return vk::PipelineBinaryKHR{std::bit_cast<VkPipelineBinaryKHR>(handle)};
}

} // namespace

vk::Result DevicePipelineBinaryDriver::GetPipelineKey(const vk::GraphicsPipelineCreateInfo& info,
                                                      u64 flags2, Bytes& key) {
    vk::PipelineCreateFlags2CreateInfoKHR flags_info{vk::PipelineCreateFlags2KHR{flags2},
                                                     info.pNext};
    vk::GraphicsPipelineCreateInfo copy = info;
    copy.pNext = &flags_info;
    const vk::PipelineCreateInfoKHR create{&copy};
    vk::PipelineBinaryKeyKHR out{};
    const vk::Result result = device.getPipelineKeyKHR(&create, &out);
    if (result == vk::Result::eSuccess) {
        // The copy is capped at the size of the key array. A reported size of 40 would copy 32
        // bytes and then be cleared, because a cut key could stand for the wrong pipeline; the
        // caller's ValidKey test turns the empty key into a counted error.
        key.assign(out.key.begin(), out.key.begin() + std::min<u32>(out.keySize, MaxKeySize));
        if (out.keySize > MaxKeySize) key.clear();
    }
    return result;
}

// The structures passed to Vulkan point into the caller's binaries, which must stay alive and
// unchanged during the call. Keys must be at most MaxKeySize bytes to fit the fixed array, which
// Decode ensures for stored ones.
vk::Result DevicePipelineBinaryDriver::CreateBinariesFromData(std::span<const Binary> binaries,
                                                              std::vector<Handle>& handles) {
    std::vector<vk::PipelineBinaryKeyKHR> keys(binaries.size());
    std::vector<vk::PipelineBinaryDataKHR> data(binaries.size());
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        keys[i].keySize = static_cast<u32>(binaries[i].key.size());
        std::copy(binaries[i].key.begin(), binaries[i].key.end(), keys[i].key.begin());
        // The Vulkan structure has a non-const data pointer, though creation only reads through
        // it.
        data[i] = vk::PipelineBinaryDataKHR{binaries[i].data.size(),
                                            const_cast<u8*>(binaries[i].data.data())};
    }
    const vk::PipelineBinaryKeysAndDataKHR keys_and_data{static_cast<u32>(keys.size()), keys.data(),
                                                         data.data()};
    const vk::PipelineBinaryCreateInfoKHR create{&keys_and_data};
    std::vector<vk::PipelineBinaryKHR> out(binaries.size());
    vk::PipelineBinaryHandlesInfoKHR handles_info{static_cast<u32>(out.size()), out.data()};
    const vk::Result result = device.createPipelineBinariesKHR(&create, nullptr, &handles_info);
    // Runs whatever the result: a failed call may still have created some binaries, and passing on
    // the non-null ones lets the caller destroy them.
    for (u32 i = 0; i < handles_info.pipelineBinaryCount; ++i) {
        if (out[i])
            handles.push_back(std::bit_cast<Handle>(static_cast<VkPipelineBinaryKHR>(out[i])));
    }
    return result;
}

vk::Result DevicePipelineBinaryDriver::CountPipelineBinaries(Handle pipeline, u32& count) {
    const vk::PipelineBinaryCreateInfoKHR create{nullptr, ToPipeline(pipeline)};
    // With a null handle array, Vulkan only reports how many binaries there are and creates none.
    vk::PipelineBinaryHandlesInfoKHR handles_info{};
    const vk::Result result = device.createPipelineBinariesKHR(&create, nullptr, &handles_info);
    count = handles_info.pipelineBinaryCount;
    return result;
}

vk::Result DevicePipelineBinaryDriver::CreateBinariesFromPipeline(Handle pipeline, u32 count,
                                                                  std::vector<Handle>& handles) {
    const vk::PipelineBinaryCreateInfoKHR create{nullptr, ToPipeline(pipeline)};
    std::vector<vk::PipelineBinaryKHR> out(count);
    vk::PipelineBinaryHandlesInfoKHR handles_info{count, out.data()};
    const vk::Result result = device.createPipelineBinariesKHR(&create, nullptr, &handles_info);
    // The smaller of the two counts keeps the loop inside the array even if the driver reports
    // more than was asked for.
    for (u32 i = 0; i < std::min(count, handles_info.pipelineBinaryCount); ++i) {
        if (out[i])
            handles.push_back(std::bit_cast<Handle>(static_cast<VkPipelineBinaryKHR>(out[i])));
    }
    return result;
}

// The null data pointer makes this a size query. A key above MaxKeySize is not copied, so the
// empty key passed in by the creation code stays empty and fails its ValidKey test.
vk::Result DevicePipelineBinaryDriver::QueryBinaryData(Handle binary, u64& size, Bytes& key) {
    const vk::PipelineBinaryDataInfoKHR data_info{ToBinary(binary)};
    vk::PipelineBinaryKeyKHR out{};
    std::size_t bytes = 0;
    const vk::Result result = device.getPipelineBinaryDataKHR(&data_info, &out, &bytes, nullptr);
    size = bytes;
    if (result == vk::Result::eSuccess && out.keySize <= MaxKeySize) {
        key.assign(out.key.begin(), out.key.begin() + out.keySize);
    }
    return result;
}

// Asks for the size again to set up its own buffer. A size of 0 or above the limit returns the
// query's success with the data untouched, so the caller has to compare the data's length with the
// size it expects, as the creation code does.
vk::Result DevicePipelineBinaryDriver::FetchBinaryData(Handle binary, Bytes& data) {
    u64 size = 0;
    Bytes key;
    vk::Result result = QueryBinaryData(binary, size, key);
    if (result != vk::Result::eSuccess || size == 0 || size > MaxFileSize) return result;
    data.resize(size);
    std::size_t bytes = data.size();
    const vk::PipelineBinaryDataInfoKHR data_info{ToBinary(binary)};
    vk::PipelineBinaryKeyKHR out{};
    result = device.getPipelineBinaryDataKHR(&data_info, &out, &bytes, data.data());
    // Cuts the buffer to the bytes written; the min prevents growing it when a larger size is
    // reported.
    data.resize(std::min<std::size_t>(bytes, data.size()));
    return result;
}

vk::Result DevicePipelineBinaryDriver::ReleaseCapturedData(Handle pipeline) {
    const vk::ReleaseCapturedPipelineDataInfoKHR release{ToPipeline(pipeline)};
    return device.releaseCapturedPipelineDataKHR(&release, nullptr);
}

void DevicePipelineBinaryDriver::DestroyBinary(Handle binary) {
    device.destroyPipelineBinaryKHR(ToBinary(binary), nullptr);
}

#else

// The headers know no pipeline binaries: the device never has a global key,
// so creation takes the plain path and these calls are not reached.
vk::Result DevicePipelineBinaryDriver::GetPipelineKey(const vk::GraphicsPipelineCreateInfo&, u64,
                                                      Bytes&) {
    // If it were called, the error would send the creation code to a plain compile with an error
    // and a miss counted.
    return vk::Result::eErrorExtensionNotPresent;
}

vk::Result DevicePipelineBinaryDriver::CreateBinariesFromData(std::span<const Binary>,
                                                              std::vector<Handle>&) {
    return vk::Result::eErrorExtensionNotPresent;
}

vk::Result DevicePipelineBinaryDriver::CountPipelineBinaries(Handle, u32& count) {
    // Gives the output a defined value that the creation code treats as nothing to store.
    count = 0;
    return vk::Result::eErrorExtensionNotPresent;
}

vk::Result DevicePipelineBinaryDriver::CreateBinariesFromPipeline(Handle, u32,
                                                                  std::vector<Handle>&) {
    return vk::Result::eErrorExtensionNotPresent;
}

vk::Result DevicePipelineBinaryDriver::QueryBinaryData(Handle, u64& size, Bytes&) {
    size = 0;
    return vk::Result::eErrorExtensionNotPresent;
}

vk::Result DevicePipelineBinaryDriver::FetchBinaryData(Handle, Bytes&) {
    return vk::Result::eErrorExtensionNotPresent;
}

vk::Result DevicePipelineBinaryDriver::ReleaseCapturedData(Handle) {
    return vk::Result::eErrorExtensionNotPresent;
}

// Nothing to release, since none of the calls above hands out a binary handle.
void DevicePipelineBinaryDriver::DestroyBinary(Handle) {}

#endif

// Outside the conditional part because pipelines are created with or without the extension.
void DevicePipelineBinaryDriver::DestroyPipeline(Handle pipeline) {
    device.destroyPipeline(ToPipeline(pipeline), nullptr);
}

} // namespace Vulkan
