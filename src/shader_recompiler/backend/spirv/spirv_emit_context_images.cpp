// Image and sampler declarations. The kinds are those the host binds: 1D
// images as 2D ones, cube maps as 2D arrays of six layers per cube.
#include <fmt/format.h>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/exception.h"

namespace Shader::Backend::SPIRV {

namespace {

using AmdGpu::DataFormat;
using ImageKind = AmdGpu::ImageType;
using AmdGpu::NumberFormat;

// Being noreturn lets GetFormat end with this call and no return value after its switch.
[[noreturn]] void UnknownStorageFormat(DataFormat data, NumberFormat number) {
    throw TranslationError(fmt::format("Unknown storage format data_format={}, num_format={}",
                                       static_cast<u32>(data), static_cast<u32>(number)));
}

// Maps a guest format pair to the SPIR-V format of a storage image and throws when the pair has no
// entry. Cases written with the lambda compare the raw number format, the others the one from
// GetNumberFmt, so a new case has to choose between them. Raw Unorm on Format32 gives R32ui, as
// SPIR-V has no normalized format with 32-bit channels.
spv::ImageFormat GetFormat(const AmdGpu::Image& image) {
    const DataFormat data = image.GetDataFmt();
    const NumberFormat raw = image.RawNumberFormat();
    const NumberFormat effective = image.GetNumberFmt();
    const auto is = [&](std::initializer_list<NumberFormat> formats) {
        for (const NumberFormat format : formats) {
            if (raw == format) {
                return true;
            }
        }
        return false;
    };
    switch (data) {
    case DataFormat::Format8:
        if (effective == NumberFormat::Unorm) {
            return spv::ImageFormat::R8;
        }
        break;
    case DataFormat::Format16:
        if (is({NumberFormat::Uscaled, NumberFormat::Uint})) {
            return spv::ImageFormat::R16ui;
        }
        if (is({NumberFormat::Float})) {
            return spv::ImageFormat::R16f;
        }
        break;
    case DataFormat::Format8_8:
        if (is({NumberFormat::Unorm, NumberFormat::Ubnorm})) {
            return spv::ImageFormat::Rg8;
        }
        break;
    case DataFormat::Format32:
        if (is({NumberFormat::Unorm, NumberFormat::Uscaled, NumberFormat::Uint})) {
            return spv::ImageFormat::R32ui;
        }
        if (is({NumberFormat::Sscaled, NumberFormat::Sint, NumberFormat::SnormNz})) {
            return spv::ImageFormat::R32i;
        }
        if (is({NumberFormat::Float})) {
            return spv::ImageFormat::R32f;
        }
        break;
    case DataFormat::Format16_16:
        if (is({NumberFormat::Snorm})) {
            return spv::ImageFormat::Rg16Snorm;
        }
        if (is({NumberFormat::Float})) {
            return spv::ImageFormat::Rg16f;
        }
        break;
    case DataFormat::Format10_11_11:
        if (effective == NumberFormat::Float) {
            return spv::ImageFormat::R11fG11fB10f;
        }
        break;
    case DataFormat::Format8_8_8_8:
        if (effective == NumberFormat::Unorm) {
            return spv::ImageFormat::Rgba8;
        }
        if (effective == NumberFormat::Uint) {
            return spv::ImageFormat::Rgba8ui;
        }
        break;
    case DataFormat::Format32_32:
        if (is({NumberFormat::Float})) {
            return spv::ImageFormat::Rg32f;
        }
        if (is({NumberFormat::Unorm, NumberFormat::Uscaled, NumberFormat::Uint})) {
            return spv::ImageFormat::Rg32ui;
        }
        break;
    case DataFormat::Format16_16_16_16:
        if (is({NumberFormat::Float})) {
            return spv::ImageFormat::Rgba16f;
        }
        if (effective == NumberFormat::Unorm) {
            return spv::ImageFormat::Rgba16;
        }
        break;
    case DataFormat::Format32_32_32_32:
        if (is({NumberFormat::Unorm, NumberFormat::Uscaled, NumberFormat::Uint})) {
            return spv::ImageFormat::Rgba32ui;
        }
        if (effective == NumberFormat::Float) {
            return spv::ImageFormat::Rgba32f;
        }
        break;
    default:
        break;
    }
    // The message carries the raw formats, not the values the switch and the effective comparisons
    // used.
    UnknownStorageFormat(image.RawDataFormat(), raw);
}

// Atomics need the format; so do reads of storage images unless the
// device reads without one (lavapipe does not). Atomics take only a
// one-channel 32-bit format of the image's texel type: any other the guest
// picked would make an invalid module.
spv::ImageFormat StorageFormat(const Profile& profile, const ImageResource& resource,
                               const AmdGpu::Image& sharp, bool is_read, Id component_type,
                               const EmitContext& ctx) {
    // The expected format follows from the component type that DefineImagesAndSamplers chose. A
    // Format32 Uint image gives R32ui on both sides and passes; a Format8_8_8_8 Uint image gives
    // Rgba8ui against R32ui and is refused. A pair GetFormat does not know already throws there.
    if (resource.is_atomic) {
        const spv::ImageFormat format = GetFormat(sharp);
        const spv::ImageFormat atomic = component_type == ctx.U32[1]   ? spv::ImageFormat::R32ui
                                        : component_type == ctx.S32[1] ? spv::ImageFormat::R32i
                                                                       : spv::ImageFormat::R32f;
        if (format != atomic) {
            throw TranslationError(
                fmt::format("Image atomics on data_format={}, num_format={}: only a single "
                            "32-bit channel of the image's own type takes them",
                            static_cast<u32>(sharp.RawDataFormat()),
                            static_cast<u32>(sharp.RawNumberFormat())));
        }
        return format;
    }
    // Sampled images and storage images that are never read are declared without a format, so a
    // guest format missing from GetFormat does not stop them.
    if (!resource.is_written || !is_read) {
        return spv::ImageFormat::Unknown;
    }
    if (!profile.supports_image_read_without_format) {
        return GetFormat(sharp);
    }
    // The device can read without a format here, so an unmapped pair falls back to Unknown instead
    // of failing the whole shader.
    try {
        return GetFormat(sharp);
    } catch (const TranslationError&) {
        return spv::ImageFormat::Unknown;
    }
}

} // namespace

Id EmitContext::DefineImageType(const ImageResource& resource, const AmdGpu::Image& sharp,
                                Id component_type, bool is_read) {
    // The SPIR-V Sampled operand: 2 marks a storage image, 1 an image used with a sampler. Any
    // write by the shader makes the image a storage image.
    const u32 sampled = resource.is_written ? 2 : 1;
    const spv::ImageFormat format =
        StorageFormat(profile, resource, sharp, is_read, component_type, *this);
    const bool arrayed = resource.is_array;
    switch (sharp.GetType()) {
    case ImageKind::Color1D:
    case ImageKind::Color2D:
        return TypeImage(component_type, spv::Dim::Dim2D, 0, false, false, sampled, format);
    case ImageKind::Color3D:
        return TypeImage(component_type, spv::Dim::Dim3D, 0, false, false, sampled, format);
    case ImageKind::Cube:
        // Arrayed whatever is_array says, since the faces are addressed as layers.
        return TypeImage(component_type, spv::Dim::Dim2D, 0, true, false, sampled, format);
    case ImageKind::Color1DArray:
    case ImageKind::Color2DArray:
        // The array flag comes from how the shader uses the image, not from the guest type: a 2D
        // array used without a layer is declared as a plain 2D image. DefineImagesAndSamplers
        // lowers view_type in the same case, and the two must agree.
        return TypeImage(component_type, spv::Dim::Dim2D, 0, arrayed, false, sampled, format);
    case ImageKind::Color2DMsaa:
        return TypeImage(component_type, spv::Dim::Dim2D, 0, false, true, sampled, format);
    case ImageKind::Color2DMsaaArray:
        // A multisampled array can be declared when the shader uses it without a layer; with one
        // it leaves the switch and reaches the throw.
        if (!arrayed) {
            return TypeImage(component_type, spv::Dim::Dim2D, 0, false, true, sampled, format);
        }
        break;
    default:
        break;
    }
    throw TranslationError(fmt::format("Invalid texture type {}", sharp.GetType()));
}

// Declares the images in the order of info.images, then the samplers, in descriptor set 0. Binding
// numbers continue from the value bindings.binding has on entry, so the order of the calls that
// advance it is part of the layout. Entries are appended in the same order as in info, which lets
// an index into info serve for images and samplers too.
void EmitContext::DefineImagesAndSamplers() {
    bool any_atomic = false;
    for (const ImageResource& resource : info.images) {
        const AmdGpu::Image sharp = resource.GetSharp(info);
        const NumberFormat format = sharp.GetNumberFmt();
        // Points at the context's own type vectors, and the image entry keeps the pointer. Formats
        // other than Uint and Sint are handled as float.
        const VectorIds* data_types = &F32;
        bool is_integer = false;
        bool is_signed = false;
        if (format == NumberFormat::Uint) {
            data_types = &U32, is_integer = true;
        } else if (format == NumberFormat::Sint) {
            data_types = &S32, is_integer = true, is_signed = true;
        }
        const std::size_t index = images.size();
        // read_images has one bit per image. The bound on index keeps the shift below 64, where it
        // would be undefined; an image past that counts as not read.
        const bool is_read = index < 64 && ((read_images >> index) & 1) != 0;
        const Id image_type = DefineImageType(resource, sharp, (*data_types)[1], is_read);
        // An inverted mip range counts as one level here, while an image bound as a mip array
        // throws for it below. Base 2 and last 5 give 4 levels.
        const u32 sharp_levels =
            sharp.LastLevel() >= sharp.BaseLevel() ? sharp.LastLevel() - sharp.BaseLevel() + 1 : 1;
        u32 levels = 1;
        Id variable_type = image_type;
        // Storage mips are bound as an array of images, one descriptor per level, so the level
        // count has to be known when the type is declared.
        if (resource.mip_storage == 1) {
            if (sharp.LastLevel() < sharp.BaseLevel()) {
                throw TranslationError(
                    fmt::format("Image with its last mip level {} below its base level {}",
                                sharp.LastLevel(), sharp.BaseLevel()));
            }
            levels = sharp.LastLevel() - sharp.BaseLevel() + 1;
            variable_type = TypeArray(image_type, ConstU32(levels));
        }
        const Id variable =
            DefineVariable(variable_type, std::nullopt, spv::StorageClass::UniformConstant);
        Decorate(variable, spv::Decoration::Binding, bindings.binding);
        Decorate(variable, spv::Decoration::DescriptorSet, 0u);
        // A mip array advances the numbering by its level count: with 4 levels at binding 3, the
        // next image gets 7.
        bindings.binding += levels;
        Name(variable, fmt::format("{}_img{}", StageName(), index));
        ImageKind view = sharp.GetType();
        // Records the view without layers when the shader does not address them, in line with the
        // type DefineImageType declared.
        if (!resource.is_array) {
            if (view == ImageKind::Color1DArray) {
                view = ImageKind::Color1D;
            } else if (view == ImageKind::Color2DArray) {
                view = ImageKind::Color2D;
            } else if (view == ImageKind::Color2DMsaaArray) {
                view = ImageKind::Color2DMsaa;
            }
        }
        // sampled_type depends on the use: a storage image stores its scalar texel type, a sampled
        // one the type that combines image and sampler.
        images.push_back({
            .data_types = data_types,
            .variable = variable,
            .sampled_type = resource.is_written ? (*data_types)[1] : TypeSampledImage(image_type),
            .image_type = image_type,
            .view_type = view,
            .is_integer = is_integer,
            .is_signed = is_signed,
            .is_storage = resource.is_written,
            .mip_array = static_cast<u16>(resource.mip_storage == 1),
            .num_levels = levels,
            .sharp_levels = sharp_levels,
        });
        any_atomic |= resource.is_atomic;
    }
    // Image atomics work on a texel pointer in the Image storage class. One pointer type per
    // component type is enough for the whole shader, so they are made once after the loop.
    if (any_atomic) {
        image_u32 = TypePointer(spv::StorageClass::Image, U32[1]);
        image_s32 = TypePointer(spv::StorageClass::Image, S32[1]);
        image_f32 = TypePointer(spv::StorageClass::Image, F32[1]);
    }
    // Without samplers the two sampler types stay undefined.
    if (info.samplers.empty()) {
        return;
    }
    sampler_type = TypeSampler();
    sampler_pointer_type = TypePointer(spv::StorageClass::UniformConstant, sampler_type);
    for (std::size_t i = 0; i < info.samplers.size(); ++i) {
        const Id variable =
            DefineVariable(sampler_type, std::nullopt, spv::StorageClass::UniformConstant);
        // Samplers take one binding each, directly after the last image.
        Decorate(variable, spv::Decoration::Binding, bindings.binding++);
        Decorate(variable, spv::Decoration::DescriptorSet, 0u);
        Name(variable, fmt::format("{}_samp{}", StageName(), i));
        samplers.push_back(variable);
    }
}

} // namespace Shader::Backend::SPIRV
