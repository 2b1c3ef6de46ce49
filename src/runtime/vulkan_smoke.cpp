// The Vulkan smoke test of --vulkan-only: fill a 4096-byte
// host-coherent buffer on the first device's first graphics queue and read
// it back. Failures return 1 after destroying whatever was created.
#include <cstdint>
#include <cstdio>
#include <vector>
#include <vulkan/vulkan.h>

#include "runtime/compat.h"

namespace {

// The map call below spells this size out as 4096, so the two must be changed together.
constexpr VkDeviceSize smoke_bytes = 4096;
constexpr uint32_t smoke_word = 0xB100DB0E;

// Everything the test creates, destroyed in reverse order of creation.
struct smoke_objects {
    // A null handle means the object was not created, so the destructor can run after a failure at
    // any step.
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory allocation = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer command = VK_NULL_HANDLE;
    // Set only after mapping has succeeded, since unmapping memory that is not mapped is invalid
    // in Vulkan.
    bool mapped = false;

    ~smoke_objects() {
        // The buffer, memory and pool can exist only if the device does, so one test covers them.
        // They must be gone before the device is destroyed, and the device before the instance.
        if (device) {
            if (mapped) vkUnmapMemory(device, allocation);
            if (command) vkFreeCommandBuffers(device, pool, 1, &command);
            if (pool) vkDestroyCommandPool(device, pool, nullptr);
            if (allocation) vkFreeMemory(device, allocation, nullptr);
            if (buffer) vkDestroyBuffer(device, buffer, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance) vkDestroyInstance(instance, nullptr);
    }
};

// A call fails when it returns an error code (negative); VK_INCOMPLETE and
// the other positive status codes are not failures.
#define SMOKE_CHECK(call)                                                                          \
    do {                                                                                           \
        VkResult smoke_result = (call);                                                            \
        if (smoke_result < 0) {                                                                    \
            fprintf(stderr, "Vulkan: %s returned %d\n", #call, static_cast<int>(smoke_result));    \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

} // namespace

// Returns 0 only if every word read back matches. SMOKE_CHECK returns straight out of this
// function, which is why whatever needs cleaning up must live in o.
int vulkan_smoke() {
    smoke_objects o;
    // References into o, so that a handle is recorded for cleanup as soon as Vulkan writes it. The
    // short names also appear in the failure messages, because SMOKE_CHECK prints the text of the
    // call.
    VkInstance& instance = o.instance;
    VkDevice& device = o.device;
    VkBuffer& buffer = o.buffer;
    VkDeviceMemory& allocation = o.allocation;
    VkCommandPool& pool = o.pool;
    VkCommandBuffer& command = o.command;

    // 1. Instance without layers or extensions.
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Emberfall III native probe";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    SMOKE_CHECK(vkCreateInstance(&ici, NULL, &instance));

    // 2. First physical device, first queue family with graphics.
    uint32_t count = 0;
    // The first call gets only the number of devices, the second fills the list.
    SMOKE_CHECK(vkEnumeratePhysicalDevices(instance, &count, NULL));
    if (count == 0) {
        fprintf(stderr, "Vulkan: no physical devices\n");
        return 1;
    }
    std::vector<VkPhysicalDevice> device_list(count);
    VkPhysicalDevice* devices = device_list.data(); // the call text names "devices"
    SMOKE_CHECK(vkEnumeratePhysicalDevices(instance, &count, devices));
    // The second call writes back how many entries it filled, so the count is tested again before
    // devices[0] is used.
    if (count == 0) {
        fprintf(stderr, "Vulkan: no physical devices\n");
        return 1;
    }
    VkPhysicalDevice physical = devices[0];

    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> family_properties(families);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, family_properties.data());
    // UINT32_MAX stands for not found, as family numbers start at 0 and stay below the number of
    // families.
    uint32_t family = UINT32_MAX;
    for (uint32_t i = 0; i < families; ++i) {
        if ((family_properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) &&
            family_properties[i].queueCount >= 1) {
            family = i;
            break;
        }
    }
    if (family == UINT32_MAX) {
        fprintf(stderr, "Vulkan: no graphics queue\n");
        return 1;
    }

    // 3. Device with one queue, a 4096-byte transfer buffer in coherent
    // host-visible memory.
    const float priority = 1.0f;
    // Vulkan reads the priority through a pointer, so that variable must still exist when the
    // device is created.
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    SMOKE_CHECK(vkCreateDevice(physical, &dci, NULL, &device));
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, family, 0, &queue);

    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = smoke_bytes;
    // vkCmdFillBuffer requires the buffer to have transfer-destination usage.
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    SMOKE_CHECK(vkCreateBuffer(device, &bci, NULL, &buffer));

    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);
    // Coherent memory lets the host read the result without vkInvalidateMappedMemoryRanges.
    const VkMemoryPropertyFlags wanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    uint32_t type = UINT32_MAX;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of memoryTypeBits tells whether the buffer may use type i. With bits 0b1010, only
        // types 1 and 3 are considered, and the first of them with both wanted properties is
        // taken.
        if ((requirements.memoryTypeBits & (1u << i)) &&
            (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            type = i;
            break;
        }
    }
    if (type == UINT32_MAX) {
        fprintf(stderr, "Vulkan: no coherent host memory\n");
        return 1;
    }
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The required size may be larger than the 4096 bytes asked for, so it is used instead of
    // smoke_bytes.
    mai.allocationSize = requirements.size;
    mai.memoryTypeIndex = type;
    SMOKE_CHECK(vkAllocateMemory(device, &mai, NULL, &allocation));
    // The buffer must have memory bound before a command that uses it is recorded.
    SMOKE_CHECK(vkBindBufferMemory(device, buffer, allocation, 0));

    // 4. Record a fill and a transfer-to-host barrier; submit and wait.
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Command buffers from this pool may be submitted only to queues of this family, so it must be
    // the family the queue came from.
    pci.queueFamilyIndex = family;
    SMOKE_CHECK(vkCreateCommandPool(device, &pci, NULL, &pool));
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    SMOKE_CHECK(vkAllocateCommandBuffers(device, &cai, &command));

    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    SMOKE_CHECK(vkBeginCommandBuffer(command, &begin));
    // Writes the 32-bit word over the whole buffer. Offset and size must be multiples of 4, as 0
    // and 4096 are.
    vkCmdFillBuffer(command, buffer, 0, smoke_bytes, smoke_word);
    // Makes the fill's writes available to host reads. Waiting for the queue only shows that the
    // work has finished; it does not replace this barrier.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(command, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &barrier, 0, nullptr, 0, nullptr);
    SMOKE_CHECK(vkEndCommandBuffer(command));

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &command;
    SMOKE_CHECK(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE));
    // The buffer may be read only after the fill has run. Waiting here also means that the command
    // buffer is no longer in use when o is destroyed.
    SMOKE_CHECK(vkQueueWaitIdle(queue));

    // 5. Read back and compare all 1024 words.
    uint32_t* pixels = nullptr;
    // The call texts are printed byte for byte on failure.
    // clang-format off
    SMOKE_CHECK(vkMapMemory(device, allocation, 0, 4096, 0, (void **)&pixels));
    // clang-format on
    o.mapped = true;
    bool pass = true;
    // 4096 / 4 = 1024 words; the first mismatch settles the result.
    for (VkDeviceSize i = 0; i < smoke_bytes / 4; ++i) {
        if (pixels[i] != smoke_word) {
            pass = false;
            break;
        }
    }
    // Read only for the device name in the result line, which is printed for a pass and for a
    // mismatch alike. Earlier failures return before it and report on stderr.
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physical, &properties);
    printf("Vulkan: %s; command submission + 4096-byte readback %s\n", properties.deviceName,
           pass ? "PASS" : "FAIL");
    fflush(stdout);
    return pass ? 0 : 1; // o's destructor destroys everything in reverse order
}
