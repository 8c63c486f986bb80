/*
 * Brings up Vulkan and makes the buffers and images that live on it. create_gpu_context builds
 * instance, optional surface, device, upload pool and allocator in that order, and the context's
 * destructor takes them down in reverse. Buffers and images get their memory from the context's
 * GpuAllocator, which carves small requests out of shared blocks and gives large ones their own
 * memory. Uploads go through submit_now, which blocks until the queue has run them, unless unified
 * memory lets the CPU write the buffer directly. Failures come back as errors, after the partly
 * built object has been released.
 */
#include "gpu.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"

namespace quarn::engine::render {

namespace {

// 64 MiB. Requests above half of this, 32 MiB, bypass the blocks.
constexpr VkDeviceSize kBlockSize = 64ull << 20;
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// Vulkan may call this from inside any API call, on the thread that made it. `user` is the
// GpuContext given as pUserData, so the context has to stay at one address for as long as the
// instance lives.
VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                     VkDebugUtilsMessageTypeFlagsEXT,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                     void* user) {
  auto* ctx = static_cast<GpuContext*>(user);
  const char* msg = data && data->pMessage ? data->pMessage : "";
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    ctx->validation_errors.fetch_add(1);
    core::log("render")->error("vulkan: {}", msg);
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    core::log("render")->warn("vulkan: {}", msg);
  }
  // VK_FALSE lets the call that raised the message carry on; VK_TRUE would make it fail.
  return VK_FALSE;
}

bool has_layer(const char* name) {
  std::uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  return std::any_of(layers.begin(), layers.end(),
                     [&](const VkLayerProperties& l) { return std::strcmp(l.layerName, name) == 0; });
}

// Asks twice, as Vulkan enumerations do: the first call with a null array yields the count, the
// second fills an array of that size.
bool has_device_extension(VkPhysicalDevice dev, const char* name) {
  std::uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(dev, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> exts(n);
  vkEnumerateDeviceExtensionProperties(dev, nullptr, &n, exts.data());
  return std::any_of(exts.begin(), exts.end(),
                     [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

DeviceType to_device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
    default: return DeviceType::Other;
  }
}

// Order of preference when several devices qualify. Even the unknown types' 0 beats the starting
// rank of -1 in create_gpu_context, so such a device is still taken when it is the only one.
int type_rank(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
  }
}

}  // namespace

// Anything but VK_SUCCESS becomes an error, positive status codes such as VK_SUBOPTIMAL_KHR and
// VK_TIMEOUT included. A caller for whom those are acceptable has to test for them first.
Status vk_check(VkResult r, const char* what) {
  if (r == VK_SUCCESS) return core::ok();
  return Error::format("{} failed: VkResult {}", what, static_cast<int>(r));
}

// ---- allocator ----

namespace {

// Coherent as well as visible, so CPU writes need no vkFlushMappedMemoryRanges.
constexpr VkMemoryPropertyFlags kHostMemory = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kUnifiedMemory = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | kHostMemory;

}  // namespace

GpuAllocator::GpuAllocator(VkDevice device, VkPhysicalDevice physical) : device_(device) {
  vkGetPhysicalDeviceMemoryProperties(physical, &props_);
}

// Frees the blocks, and with them whatever was carved out of them; freeing also unmaps. Dedicated
// allocations are not recorded in blocks_, so their owners must hand them to free beforehand,
// while the device still exists.
GpuAllocator::~GpuAllocator() {
  for (auto& b : blocks_) {
    if (b.memory) vkFreeMemory(device_, b.memory, nullptr);
  }
}

std::size_t GpuAllocator::block_count() const { return blocks_.size(); }

// Looks at every memory type of the device, whereas find_type looks only at those a given resource
// accepts.
bool GpuAllocator::offers(VkMemoryPropertyFlags flags) const {
  for (std::uint32_t i = 0; i < props_.memoryTypeCount; ++i) {
    if ((props_.memoryTypes[i].propertyFlags & flags) == flags) return true;
  }
  return false;
}

// Bit i of `bits` stands for memory type i, as in VkMemoryRequirements::memoryTypeBits. With bits
// = 0b0110 only types 1 and 2 are considered, and the lowest one having all the required flags
// wins.
Result<std::uint32_t> GpuAllocator::find_type(std::uint32_t bits, VkMemoryPropertyFlags required) const {
  for (std::uint32_t i = 0; i < props_.memoryTypeCount; ++i) {
    if ((bits & (1u << i)) && (props_.memoryTypes[i].propertyFlags & required) == required) return i;
  }
  return Error::format("no memory type with flags {:#x} among {:#x}", required, bits);
}

// Also makes the shared blocks, called with kBlockSize. The result keeps offset 0 and block -1;
// for a block, allocate_uncounted copies out the memory and the mapping and hands out ranges
// instead.
Result<Allocation> GpuAllocator::allocate_dedicated(VkDeviceSize size, std::uint32_t type) {
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = size;
  ai.memoryTypeIndex = type;
  Allocation a;
  if (auto s = vk_check(vkAllocateMemory(device_, &ai, nullptr, &a.memory), "vkAllocateMemory"); !s) {
    return std::move(s).error();
  }
  a.size = size;
  // Decided by the type actually chosen, not by the flags requested, so a device-local request can
  // come back mapped too. Mapping the whole range once matters because Vulkan forbids mapping the
  // same memory object twice, while many allocations share a block's pointer.
  if (props_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* p = nullptr;
    if (auto s = vk_check(vkMapMemory(device_, a.memory, 0, VK_WHOLE_SIZE, 0, &p), "vkMapMemory"); !s) {
      // Nothing owns the memory yet, so it would leak if not freed here.
      vkFreeMemory(device_, a.memory, nullptr);
      return std::move(s).error();
    }
    a.mapped = static_cast<std::uint8_t*>(p);
  }
  return a;
}

Result<Allocation> GpuAllocator::allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags required,
                                          bool for_image) {
  auto a = allocate_uncounted(req, required, for_image);
  // Counts the requested size, not the block behind it: three 1 MiB buffers in one 64 MiB block
  // add 3 MiB. free subtracts the same a.size, which keeps the sum balanced.
  if (a) in_use_ += a->size;
  return a;
}

// Tries the existing blocks of the right type and kind in order and adds a new one only when none
// has room. A request of exactly 32 MiB still goes into a block; one byte more is dedicated.
Result<Allocation> GpuAllocator::allocate_uncounted(const VkMemoryRequirements& req, VkMemoryPropertyFlags required,
                                                   bool for_image) {
  auto type = find_type(req.memoryTypeBits, required);
  if (!type) return std::move(type).error();
  if (req.size > kBlockSize / 2) return allocate_dedicated(req.size, *type);
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    Block& b = blocks_[i];
    if (!b.memory || b.type != *type || b.for_image != for_image) continue;
    if (auto off = b.ranges->allocate(req.size, std::max<VkDeviceSize>(req.alignment, 1))) {
      // The mapping is shifted by the same offset as the memory, so `mapped` points at this
      // allocation's first byte. The index i stays valid for free because blocks are only ever
      // appended.
      return Allocation{b.memory, *off, req.size, b.mapped ? b.mapped + *off : nullptr, static_cast<std::int32_t>(i)};
    }
  }
  auto fresh = allocate_dedicated(kBlockSize, *type);
  if (!fresh) return std::move(fresh).error();
  Block b{fresh->memory, *type, for_image, fresh->mapped, std::make_unique<RangeAllocator>(kBlockSize)};
  auto off = b.ranges->allocate(req.size, std::max<VkDeviceSize>(req.alignment, 1));
  // The move hands the range bookkeeping to blocks_, so from here on the block is read through nb.
  blocks_.push_back(std::move(b));
  const Block& nb = blocks_.back();
  return Allocation{nb.memory, *off, req.size, nb.mapped ? nb.mapped + *off : nullptr,
                    static_cast<std::int32_t>(blocks_.size() - 1)};
}

// Takes an empty Allocation as a no-op, which lets destroy_buffer and destroy_image run on objects
// that never got memory. A range given back to a block becomes reusable, but the block itself is
// kept until the allocator is destroyed.
void GpuAllocator::free(const Allocation& a) {
  if (!a.memory) return;
  in_use_ -= a.size;
  if (a.block < 0) {
    vkFreeMemory(device_, a.memory, nullptr);
    return;
  }
  blocks_[static_cast<std::size_t>(a.block)].ranges->free(a.offset, a.size);
}

// ---- context ----

GpuContext::~GpuContext() {
  // The destructor also runs on a context that create_gpu_context gave up halfway, so each handle
  // is tested. The order follows ownership: the GPU goes idle first, then allocator and pool go
  // before the device, and surface and messenger before the instance.
  if (device) {
    vkDeviceWaitIdle(device);
    allocator.reset();
    if (upload_pool) vkDestroyCommandPool(device, upload_pool, nullptr);
    vkDestroyDevice(device, nullptr);
  }
  if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
  if (messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, messenger, nullptr);
  }
  if (instance) vkDestroyInstance(instance, nullptr);
}

// Uses upload_pool and the queue, both of which Vulkan requires callers to synchronize, so calls
// must not overlap. `fn` only records; its commands have finished on the GPU once this returns
// success.
Status GpuContext::submit_now(const std::function<void(VkCommandBuffer)>& fn) {
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = upload_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (auto s = vk_check(vkAllocateCommandBuffers(device, &ai, &cmd), "vkAllocateCommandBuffers"); !s) return s;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &bi);
  fn(cmd);
  vkEndCommandBuffer(cmd);
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence = VK_NULL_HANDLE;
  vkCreateFence(device, &fi, nullptr, &fence);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  Status st = vk_check(vkQueueSubmit(queue, 1, &si, fence), "vkQueueSubmit");
  // Waits only after a successful submit: otherwise nothing would ever signal the fence, and the
  // wait has no timeout.
  if (st) st = vk_check(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
  vkDestroyFence(device, fence, nullptr);
  vkFreeCommandBuffers(device, upload_pool, 1, &cmd);
  return st;
}

Result<std::unique_ptr<GpuContext>> create_gpu_context(GpuContextOptions options) {
  auto ctx = std::make_unique<GpuContext>();
  bool validation = options.validation || core::env_flag("QUARN_VK_VALIDATION");
  // Naming a layer that is absent would make vkCreateInstance fail, so validation is dropped with
  // a warning instead.
  if (validation && !has_layer(kValidationLayer)) {
    core::log("render")->warn("validation layer not installed; running without it");
    validation = false;
  }

  std::uint32_t loader_version = VK_API_VERSION_1_0;
  // A 1.0 loader lacks this function and returns null; loader_version then stays at 1.0 and the
  // check below rejects it.
  if (auto f = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
          vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"))) {
    f(&loader_version);
  }
  if (loader_version < VK_API_VERSION_1_2) return Error("the Vulkan loader is older than 1.2");

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "quarn";
  app.pEngineName = "quarn";
  // Caps what the program may use: with 1.2 here, even a 1.3 device has to be driven through the
  // extension, which core13 below accounts for.
  app.apiVersion = loader_version >= VK_API_VERSION_1_3 ? VK_API_VERSION_1_3 : VK_API_VERSION_1_2;

  std::vector<const char*> exts = options.instance_extensions;
  std::vector<const char*> layers;
  if (validation) {
    exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    layers.push_back(kValidationLayer);
  }
  VkDebugUtilsMessengerCreateInfoEXT dbg{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  dbg.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  dbg.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  dbg.pfnUserCallback = on_validation_message;
  dbg.pUserData = ctx.get();

  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = static_cast<std::uint32_t>(exts.size());
  ici.ppEnabledExtensionNames = exts.data();
  ici.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  ici.ppEnabledLayerNames = layers.data();
  // A messenger can exist only once there is an instance. Chaining the same settings here covers
  // messages raised inside vkCreateInstance and vkDestroyInstance themselves.
  if (validation) ici.pNext = &dbg;
  if (auto s = vk_check(vkCreateInstance(&ici, nullptr, &ctx->instance), "vkCreateInstance"); !s) {
    return std::move(s).error();
  }
  if (validation) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(ctx->instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create) create(ctx->instance, &dbg, nullptr, &ctx->messenger);
  }
  // Made before a device is picked, because presentation support is queried per queue family
  // against this very surface. From here the context owns it and destroys it.
  if (options.make_surface) {
    auto surface = options.make_surface(ctx->instance);
    if (!surface) return std::move(surface).error().context("creating the window surface");
    ctx->surface = *surface;
  }

  // Pick the best device type that has a graphics queue (able to present, when
  // there is a surface), Vulkan 1.2 and dynamic rendering.
  std::uint32_t n = 0;
  vkEnumeratePhysicalDevices(ctx->instance, &n, nullptr);
  std::vector<VkPhysicalDevice> devices(n);
  vkEnumeratePhysicalDevices(ctx->instance, &n, devices.data());
  int best_rank = -1;
  bool best_needs_ext = false;
  for (VkPhysicalDevice dev : devices) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(dev, &props);
    if (props.apiVersion < VK_API_VERSION_1_2) continue;
    // Dynamic rendering is core only if both the device and the requested version reach 1.3;
    // otherwise the KHR extension has to supply it.
    bool core13 = props.apiVersion >= VK_API_VERSION_1_3 && app.apiVersion >= VK_API_VERSION_1_3;
    bool ext = has_device_extension(dev, VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
    if (!core13 && !ext) continue;
    if (ctx->surface && !has_device_extension(dev, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) continue;
    std::uint32_t qn = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(dev, &qn, nullptr);
    std::vector<VkQueueFamilyProperties> qs(qn);
    vkGetPhysicalDeviceQueueFamilyProperties(dev, &qn, qs.data());
    for (std::uint32_t q = 0; q < qn; ++q) {
      // The first family that has graphics, and can present when there is a surface, stands for
      // the device; the break below skips the rest. A single queue then serves both drawing and
      // presenting.
      if (!(qs[q].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      if (ctx->surface) {
        VkBool32 present = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(dev, q, ctx->surface, &present);
        if (!present) continue;
      }
      int rank = type_rank(props.deviceType);
      // Strictly greater, so among devices of equal rank the first one enumerated is kept. For
      // example, an integrated GPU (3) gives way to a later discrete one (4), but a second
      // discrete one changes nothing.
      if (rank > best_rank) {
        best_rank = rank;
        ctx->physical = dev;
        ctx->queue_family = q;
        ctx->properties = props;
        best_needs_ext = !core13;
      }
      break;
    }
  }
  if (!ctx->physical) return Error("no Vulkan 1.2 device with graphics and dynamic rendering");

  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueFamilyIndex = ctx->queue_family;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  std::vector<const char*> dev_exts;
  if (ctx->surface) dev_exts.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (best_needs_ext) dev_exts.push_back(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);
  // The KHR structure is an alias of the core 1.3 one, so the same chain enables the feature on
  // either path.
  VkPhysicalDeviceDynamicRenderingFeaturesKHR dyn{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR};
  dyn.dynamicRendering = VK_TRUE;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.pNext = &dyn;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = static_cast<std::uint32_t>(dev_exts.size());
  dci.ppEnabledExtensionNames = dev_exts.data();
  if (auto s = vk_check(vkCreateDevice(ctx->physical, &dci, nullptr, &ctx->device), "vkCreateDevice"); !s) {
    return std::move(s).error();
  }
  vkGetDeviceQueue(ctx->device, ctx->queue_family, 0, &ctx->queue);
  // The entry points are named after the path that enabled the feature. Both have the same
  // signature, so the rest of the renderer calls them through one pair of pointers.
  const char* begin_name = best_needs_ext ? "vkCmdBeginRenderingKHR" : "vkCmdBeginRendering";
  const char* end_name = best_needs_ext ? "vkCmdEndRenderingKHR" : "vkCmdEndRendering";
  ctx->cmd_begin_rendering = reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(vkGetDeviceProcAddr(ctx->device, begin_name));
  ctx->cmd_end_rendering = reinterpret_cast<PFN_vkCmdEndRenderingKHR>(vkGetDeviceProcAddr(ctx->device, end_name));
  if (!ctx->cmd_begin_rendering || !ctx->cmd_end_rendering) return Error("dynamic rendering entry points missing");

  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = ctx->queue_family;
  if (auto s = vk_check(vkCreateCommandPool(ctx->device, &pci, nullptr, &ctx->upload_pool), "vkCreateCommandPool");
      !s) {
    return std::move(s).error();
  }
  ctx->allocator = std::make_unique<GpuAllocator>(ctx->device, ctx->physical);
  // Discrete GPUs may also offer memory that is both device-local and host-visible, but the CPU
  // reaches it across the bus, so the flags alone do not decide.
  const bool shared = ctx->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ||
                      ctx->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  ctx->unified_memory = shared && ctx->allocator->offers(kUnifiedMemory);

  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  // Driver properties became core in 1.2, the lowest device version accepted above, so chaining
  // them needs no extension.
  p2.pNext = &driver;
  vkGetPhysicalDeviceProperties2(ctx->physical, &p2);
  ctx->adapter.name = ctx->properties.deviceName;
  ctx->adapter.device_type = to_device_type(ctx->properties.deviceType);
  ctx->adapter.driver = driver.driverName;
  ctx->adapter.api_version = ctx->properties.apiVersion;
  core::log("render")->info("GPU: {} ({})", ctx->adapter.name, ctx->adapter.driver);
  return ctx;
}

// ---- buffers and images ----

namespace {

Result<GpuBuffer> create_buffer_in(GpuContext& ctx, VkDeviceSize size, VkBufferUsageFlags usage,
                                   VkMemoryPropertyFlags flags) {
  GpuBuffer b;
  // Vulkan forbids zero-sized buffers. A request for 0 bytes yields a 4-byte buffer, and b.size
  // reports the raised size.
  b.size = std::max<VkDeviceSize>(size, 4);
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = b.size;
  bi.usage = usage;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (auto s = vk_check(vkCreateBuffer(ctx.device, &bi, nullptr, &b.buffer), "vkCreateBuffer"); !s) {
    return std::move(s).error();
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(ctx.device, b.buffer, &req);
  // false marks a buffer, keeping it out of the blocks that hold images.
  auto mem = ctx.allocator->allocate(req, flags, false);
  if (!mem) {
    vkDestroyBuffer(ctx.device, b.buffer, nullptr);
    return std::move(mem).error().context("allocating buffer memory");
  }
  b.memory = *mem;
  // The offset already satisfies req.alignment, since that was passed to the range allocator; a
  // dedicated allocation sits at offset 0.
  vkBindBufferMemory(ctx.device, b.buffer, b.memory.memory, b.memory.offset);
  return b;
}

}  // namespace

Result<GpuBuffer> create_buffer(GpuContext& ctx, VkDeviceSize size, VkBufferUsageFlags usage, bool host_visible) {
  const VkMemoryPropertyFlags device_local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  return create_buffer_in(ctx, size, usage, host_visible ? kHostMemory : device_local);
}

// The buffer goes before the memory it is bound to. Resetting b turns a second call into a no-op.
// The GPU must have finished with the buffer, as nothing here waits.
void destroy_buffer(GpuContext& ctx, GpuBuffer& b) {
  if (b.buffer) vkDestroyBuffer(ctx.device, b.buffer, nullptr);
  ctx.allocator->free(b.memory);
  b = GpuBuffer{};
}

Result<GpuBuffer> create_buffer_with_data(GpuContext& ctx, const void* data, VkDeviceSize size,
                                          VkBufferUsageFlags usage) {
  if (ctx.unified_memory) {
    auto buf = create_buffer_in(ctx, size, usage, kUnifiedMemory);
    // No flush or barrier is needed: the memory is coherent, and a later queue submission makes
    // earlier host writes visible to the device.
    if (buf) std::memcpy(buf->mapped(), data, size);
    return buf;
  }
  auto staging = create_buffer(ctx, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  if (!staging) return std::move(staging).error();
  std::memcpy(staging->mapped(), data, size);
  // The copy writes into this buffer, so transfer-destination usage is added to what the caller
  // asked for.
  auto buf = create_buffer(ctx, size, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
  if (!buf) {
    destroy_buffer(ctx, *staging);
    return std::move(buf).error();
  }
  Status st = ctx.submit_now([&](VkCommandBuffer cmd) {
    VkBufferCopy region{0, 0, size};
    vkCmdCopyBuffer(cmd, staging->buffer, buf->buffer, 1, &region);
  });
  // submit_now has already waited for the copy, so the staging buffer can go at once, whatever the
  // outcome.
  destroy_buffer(ctx, *staging);
  if (!st) {
    destroy_buffer(ctx, *buf);
    return std::move(st).error();
  }
  return buf;
}

// D32_SFLOAT is the one format treated as depth. Using another depth format means extending this
// test, since make_view takes its aspect from here.
VkImageAspectFlags aspect_of(VkFormat f) {
  return f == VK_FORMAT_D32_SFLOAT ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

namespace {

// Views `mips` levels from base_mip and `layers` layers from base_layer. The caller owns the view
// and must destroy it before the image.
Result<VkImageView> make_view(GpuContext& ctx, VkImage image, VkImageViewType type, VkFormat format,
                              std::uint32_t base_mip, std::uint32_t mips, std::uint32_t base_layer,
                              std::uint32_t layers) {
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = image;
  vi.viewType = type;
  vi.format = format;
  vi.subresourceRange = {aspect_of(format), base_mip, mips, base_layer, layers};
  VkImageView view = VK_NULL_HANDLE;
  if (auto s = vk_check(vkCreateImageView(ctx.device, &vi, nullptr, &view), "vkCreateImageView"); !s) {
    return std::move(s).error();
  }
  return view;
}
}  // namespace

// Builds image, memory and views in turn. The returned image has undefined contents and use None,
// so its first barrier starts from there.
Result<GpuImage> create_image(GpuContext& ctx, const ImageCreateInfo& info) {
  GpuImage img;
  img.format = info.format;
  img.extent = info.extent;
  img.mips = info.mips;
  img.layers = info.layers;
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = info.type;
  ii.format = info.format;
  ii.extent = info.extent;
  ii.mipLevels = info.mips;
  ii.arrayLayers = info.layers;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = info.usage;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (auto s = vk_check(vkCreateImage(ctx.device, &ii, nullptr, &img.image), "vkCreateImage"); !s) {
    return std::move(s).error();
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(ctx.device, img.image, &req);
  auto mem = ctx.allocator->allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, true);
  if (!mem) {
    // At this point only the image exists. Once memory is bound, the later failures go through
    // destroy_image, which skips whatever is still null.
    vkDestroyImage(ctx.device, img.image, nullptr);
    return std::move(mem).error().context("allocating image memory");
  }
  img.memory = *mem;
  vkBindImageMemory(ctx.device, img.image, img.memory.memory, img.memory.offset);
  auto view = make_view(ctx, img.image, info.view_type, info.format, 0, info.mips, 0, info.layers);
  if (!view) {
    destroy_image(ctx, img);
    return std::move(view).error();
  }
  img.view = *view;
  // Both kinds of view share mip_views, and per_mip_views wins when both flags are set. An image
  // with 5 mips gets five 2D views, each of one level of layer 0.
  if (info.per_mip_views) {
    for (std::uint32_t m = 0; m < info.mips; ++m) {
      auto v = make_view(ctx, img.image, VK_IMAGE_VIEW_TYPE_2D, info.format, m, 1, 0, 1);
      if (!v) {
        destroy_image(ctx, img);
        return std::move(v).error();
      }
      img.mip_views.push_back(*v);
    }
  } else if (info.per_layer_views) {
    // One 2D view per layer, at mip 0: an image with 6 layers gets six, with mip_views[l] showing
    // layer l, so that each layer can be rendered to separately.
    for (std::uint32_t l = 0; l < info.layers; ++l) {
      auto v = make_view(ctx, img.image, VK_IMAGE_VIEW_TYPE_2D, info.format, 0, 1, l, 1);
      if (!v) {
        destroy_image(ctx, img);
        return std::move(v).error();
      }
      img.mip_views.push_back(*v);
    }
  }
  return img;
}

// Views go before the image, and the image before its memory. As with buffers, the GPU must be
// done with it, and the reset at the end makes a repeated call harmless.
void destroy_image(GpuContext& ctx, GpuImage& img) {
  for (VkImageView v : img.mip_views) vkDestroyImageView(ctx.device, v, nullptr);
  if (img.view) vkDestroyImageView(ctx.device, img.view, nullptr);
  if (img.image) vkDestroyImage(ctx.device, img.image, nullptr);
  ctx.allocator->free(img.memory);
  img = GpuImage{};
}

}  // namespace quarn::engine::render
