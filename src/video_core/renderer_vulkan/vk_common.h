// The one include of the Vulkan bindings for the back end.
#pragma once

#include <vulkan/vulkan.hpp>
