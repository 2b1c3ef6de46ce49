// The fetch subroutine of a vertex shader: the recompiler recognises its
// fixed instruction pattern and turns it into a list of vertex attributes
// instead of translating it. A draw thread may capture the parse and the
// attributes' descriptors in a snapshot that a compile worker installs
// while it translates the shader long after the draw.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "common/serdes.h"
#include "common/small_vector.h"
#include "common/types.h"
#include "amdgpu/resource.h"

namespace Shader {
struct Info;
}

namespace Shader::Gcn {

// Stored raw in the shader cache.
struct VertexAttribute {
    u8 dest_vgpr = 0;    // first vector register loaded
    u8 num_elements = 0; // 1 to 4
    // First of the two user-data registers holding the address of the table
    // with the V#; 104: the V# lies in the user data itself.
    u8 sgpr_base = 0;
    u8 dword_offset = 0; // of the V# in that table or the user data
    // 0 the vertex index, 1 and 2 the instance index divided by step rate
    // 0 or 1, 3 the instance index.
    u8 index_vgpr = 0;
    u8 offset = 0; // low 8 bits of the load's byte offset
    u8 data_format = 0;
    u8 num_format = 0; // both 0 for an untyped load

    // The attribute's V# for the draw in force: the installed snapshot's
    // when it belongs to the Info, else read from the user data and guest
    // memory, with the load's offset added to its 40-bit base and a typed
    // load's formats put in. A table outside the user data or guest memory
    // gives the null V#.
    [[nodiscard]] AmdGpu::Buffer GetSharp(const Info& info) const;

    bool operator==(const VertexAttribute&) const = default;
};
static_assert(sizeof(VertexAttribute) == 8);

struct FetchShaderData {
    u32 size = 0; // bytes through the final S_SETPC_B64; 0: none
    Common::SmallVector<VertexAttribute, 8> attributes;
    // User-data registers the subroutine adds to the vertex or instance
    // index; -1 when none.
    s8 vertex_offset_sgpr = -1;
    s8 instance_offset_sgpr = -1;

    void Serialize(Serialization::Archive& archive) const;
    // False, the archive marked corrupt, for a record that ends early or
    // holds more attributes than a subroutine can load.
    bool Deserialize(Serialization::Archive& archive);

    bool operator==(const FetchShaderData&) const = default;
};
static_assert(sizeof(FetchShaderData) == 104);

// The V#'s destination selectors as a fetch of its data format delivers
// them: a one-component format's w selector reads x, and the 11_11_10 and
// 10_10_10_2 component orders are turned into the host's.
[[nodiscard]] std::array<u8, 4> FetchDstSelect(const AmdGpu::Buffer& sharp);

// Attributes past this many are refused by the translator; the parse stops
// there too.
inline constexpr u32 MaxVertexAttributes = 32;
// Bytes of a subroutine the parse reads at most.
inline constexpr u32 MaxFetchShaderBytes = 4096;

// The parse of the Info's fetch subroutine: the installed snapshot's when it
// belongs to the Info, else from this thread's cache while the code there
// is unchanged, else parsed from guest memory. False when the Info has no
// fetch subroutine, or when its code is not the pattern (each reason
// logged): code the parse does not accept, a register outside the
// register file, or code that runs past its mapping or the length cap.
bool ParseFetchShader(const Info& info, FetchShaderData& out);
[[nodiscard]] std::optional<FetchShaderData> ParseFetchShader(const Info& info);

// A subroutine's address and its bytes through S_SETPC_B64: the parse reads
// nothing else, so the same bytes there parse the same.
struct FetchShaderSource {
    u64 address = 0;
    Common::SmallVector<u8, 128> code;
};

// The parse of the Info's fetch subroutine from guest memory, as
// ParseFetchShader gives it uncached, with the bytes it was taken from.
// False, `source` left empty, where ParseFetchShader would take an installed
// snapshot or find no subroutine, and where the parse fails.
bool ParseFetchShaderKeeping(const Info& info, FetchShaderData& out, FetchShaderSource& source);
// Whether the Info's subroutine lies at the source's address with its bytes
// now, so that its parse is the one kept with them. False with a snapshot
// installed for the Info and with the parse cache disabled.
[[nodiscard]] bool SameFetchShaderSource(const Info& info, const FetchShaderSource& source);

// The guest address of the subroutine held in user-data registers sgpr and
// sgpr + 1 (this thread's snapshot entry for the Info first), not masked;
// 0 when they lie outside the user data. Read the code through the
// guest-memory view only.
[[nodiscard]] u64 GetFetchShaderCode(const Info& info, u32 sgpr);

// The parse and the attributes' V#s of one Info at one draw.
struct FetchShaderSnapshot {
    const Info* info = nullptr;
    std::optional<FetchShaderData> data;
    std::vector<AmdGpu::Buffer> sharps; // in attribute order

    void Capture(const Info& info);
};

// Installs a snapshot for this thread until destroyed; scopes nest. The
// snapshot must outlive the scope and stays unchanged while installed.
class ScopedFetchShaderSnapshot {
  public:
    explicit ScopedFetchShaderSnapshot(const FetchShaderSnapshot& snapshot);
    ~ScopedFetchShaderSnapshot();
    ScopedFetchShaderSnapshot(const ScopedFetchShaderSnapshot&) = delete;
    ScopedFetchShaderSnapshot& operator=(const ScopedFetchShaderSnapshot&) = delete;

  private:
    const FetchShaderSnapshot* saved;
};

} // namespace Shader::Gcn
