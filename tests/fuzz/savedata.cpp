// Save data: the guest's request records and the records a user directory
// holds from earlier runs. The input is a script of guest calls (mount,
// unmount, parameters, icon, delete, search, save-data memory) with records
// made of its bytes, mixed with parameter records and directories planted
// in the user directory as a user or an earlier run may have left them.
// Every call answers 0 or one of the module's codes; a search sets at most
// its capacity; nothing is made outside the user directory.
//
// The module's source is compiled into this target so that every input
// starts from no mounts and no save-data memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/runtime/savedata.cpp"

void* runtime_lookup(runtime_export_table&, const char*) {
    return nullptr;
}

// The script's records live in host buffers here; a null record is memory
// nobody mapped.
bool guest_read(void* host, uint64_t guest, uint64_t length) {
    if (guest < 4096) return length == 0;
    std::memcpy(host, reinterpret_cast<const void*>(guest), length);
    return true;
}
bool guest_write(uint64_t guest, const void* host, uint64_t length) {
    if (guest < 4096) return length == 0;
    std::memcpy(reinterpret_cast<void*>(guest), host, length);
    return true;
}

namespace {

class Script {
  public:
    Script(const uint8_t* data, size_t size) : at{data}, end{data + size} {}
    bool Done() const { return at >= end; }
    uint8_t Byte() { return at < end ? *at++ : 0; }
    template <typename T> T Take() {
        T value{};
        const size_t n = std::min<size_t>(sizeof(T), end - at);
        memcpy(&value, at, n);
        at += n;
        return value;
    }
    std::vector<uint8_t> Bytes(size_t n) {
        n = std::min<size_t>(n, end - at);
        std::vector<uint8_t> bytes(at, at + n);
        at += n;
        return bytes;
    }
    // A text of up to max bytes, terminated; may hold any byte but NUL.
    std::string Text(size_t max) {
        const size_t n = Byte() % (max + 1);
        std::string text;
        for (const uint8_t byte : Bytes(n))
            text.push_back(byte ? static_cast<char>(byte) : '_');
        return text;
    }

  private:
    const uint8_t* at;
    const uint8_t* end;
};

// Names the script picks from, so that calls meet each other's saves; a
// byte past them reads a name from the input.
const char* const Names[] = {"SAVE0", "SAVE1", "a.b", "..", "x.sce_sys"};

std::string Name(Script& s) {
    const uint8_t pick = s.Byte();
    if (pick % 8 < std::size(Names)) return Names[pick % 8];
    return s.Text(40);
}

// A title id: none, empty, the configured one or from the input.
const char* Title(Script& s, std::string& keep) {
    switch (s.Byte() % 4) {
    case 0:
        return nullptr;
    case 1:
        return "";
    case 2:
        return "CUSA00001";
    default:
        keep = s.Text(20);
        return keep.c_str();
    }
}

std::string MountPoint(Script& s) {
    const uint8_t pick = s.Byte();
    if (pick < 0xF0) return "/savedata" + std::to_string(pick % 18);
    return s.Text(20);
}

bool Known(int32_t code) {
    return code == 0 ||
           (static_cast<uint32_t>(code) >= 0x809F0000 && static_cast<uint32_t>(code) <= 0x809F0012);
}

void Check(int32_t code) {
    if (!Known(code)) abort();
}

char g_sandbox[64];
char g_user[96];

void Reset() {
    for (size_t i = 0; i < slot_count; ++i) {
        if (!slots[i].in_use) continue;
        char point[24];
        snprintf(point, sizeof point, "/savedata%zu", i);
        save_umount(point);
    }
    memset(slots, 0, sizeof slots);
    if (memory_dir >= 0) close(memory_dir);
    memory_dir = -1;
    memory_size = 0;
    compat_remove_tree(g_user);
    mkdir(g_user, 0777);
    initialized = true;
}

// A record planted in the user directory: a save's parameter record of any
// length, or a directory of any name in the title directory.
void Plant(Script& s) {
    const std::string name = Name(s);
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return;
    const std::string title = std::string{g_user} + "/savedata/1/CUSA00001";
    std::string path = g_user;
    for (const char* part : {"/savedata", "/1", "/CUSA00001"}) {
        path += part;
        mkdir(path.c_str(), 0777);
    }
    mkdir((title + "/" + name).c_str(), 0777);
    if (s.Byte() & 1) return;
    const std::string system = title + "/" + name + ".sce_sys";
    mkdir(system.c_str(), 0777);
    const std::vector<uint8_t> record = s.Bytes(s.Take<uint16_t>() % 1400);
    if (FILE* f = fopen((system + "/param.bin").c_str(), "wb")) {
        fwrite(record.data(), 1, record.size(), f);
        fclose(f);
    }
}

void Mount(Script& s, bool second_form) {
    std::string title_text;
    const std::string name = Name(s);
    const char* title = Title(s, title_text);
    const uint32_t mode = s.Byte();
    uint8_t request[48] = {};
    const int32_t user = s.Byte() % 3 - 1;
    const char* name_ptr = (s.Byte() & 7) ? name.c_str() : nullptr;
    memcpy(request, &user, 4);
    uint8_t result[64];
    int32_t code;
    if (second_form) {
        memcpy(request + 8, &name_ptr, 8);
        memcpy(request + 24, &mode, 4);
        code = save_mount2(request, result);
    } else {
        memcpy(request + 8, &title, 8);
        memcpy(request + 16, &name_ptr, 8);
        memcpy(request + 40, &mode, 4);
        code = save_mount(request, result);
    }
    Check(code);
    if (code == 0) {
        char point[17] = {};
        memcpy(point, result, 16);
        if (point[15] != '\0' || strncmp(point, "/savedata", 9) != 0 || slot_of(point) < 0) abort();
    }
}

void SetParam(Script& s) {
    const std::string point = MountPoint(s);
    const uint32_t type = s.Byte() % 6;
    const uint16_t size = s.Take<uint16_t>() % 1400;
    std::vector<uint8_t> buffer = s.Bytes(size);
    buffer.resize(size); // the guest's buffer holds size bytes
    Check(save_set_param(point.c_str(), type, buffer.empty() ? nullptr : buffer.data(), size));
}

void Icon(Script& s) {
    const std::string point = MountPoint(s);
    std::vector<uint8_t> data = s.Bytes(s.Byte());
    data.push_back(0);
    const uint8_t* pointer = data.data();
    const uint64_t size = data.size() - 1;
    uint8_t icon[24] = {};
    memcpy(icon, &pointer, 8);
    memcpy(icon + 16, &size, 8);
    Check(save_icon(point.c_str(), icon));
}

void Delete(Script& s) {
    std::string title_text;
    const std::string name = Name(s);
    const char* title = Title(s, title_text);
    const int32_t user = s.Byte() % 3 - 1;
    const char* name_ptr = name.c_str();
    uint8_t request[24] = {};
    memcpy(request, &user, 4);
    memcpy(request + 8, &title, 8);
    memcpy(request + 16, &name_ptr, 8);
    Check(save_delete(request));
}

void Search(Script& s) {
    std::string title_text;
    const char* title = Title(s, title_text);
    const std::string pattern = s.Text(40);
    const char* pattern_ptr = (s.Byte() & 1) ? pattern.c_str() : nullptr;
    uint8_t condition[32] = {};
    const int32_t user = 1;
    const uint32_t key = s.Byte() % 5, order = s.Byte() % 2;
    memcpy(condition, &user, 4);
    memcpy(condition + 8, &title, 8);
    memcpy(condition + 16, &pattern_ptr, 8);
    memcpy(condition + 24, &key, 4);
    memcpy(condition + 28, &order, 4);
    const uint32_t capacity = s.Byte() % 6;
    const uint8_t wanted = s.Byte();
    // Exactly capacity entries each, so a write past them is an overflow.
    std::vector<uint8_t> names(capacity * 32), records(capacity * savedata_param_size),
        info(capacity * 48);
    uint8_t* names_ptr = (wanted & 1) && capacity ? names.data() : nullptr;
    uint8_t* records_ptr = (wanted & 2) && capacity ? records.data() : nullptr;
    uint8_t* info_ptr = (wanted & 4) && capacity ? info.data() : nullptr;
    uint8_t result[40] = {};
    memcpy(result + 8, &names_ptr, 8);
    memcpy(result + 16, &capacity, 4);
    memcpy(result + 24, &records_ptr, 8);
    memcpy(result + 32, &info_ptr, 8);
    const int32_t code = save_search(condition, result);
    Check(code);
    if (code != 0) return;
    uint32_t hits, set;
    memcpy(&hits, result, 4);
    memcpy(&set, result + 20, 4);
    if (set > capacity || set > hits) abort();
}

void Memory(Script& s) {
    switch (s.Byte() % 3) {
    case 0: {
        const uint32_t size = s.Take<uint32_t>() % 0x20000;
        std::vector<uint8_t> record = s.Bytes(savedata_param_size);
        record.resize(savedata_param_size);
        Check(memory_setup(1, size, (s.Byte() & 1) ? record.data() : nullptr));
        break;
    }
    default: {
        const bool write = s.Byte() & 1;
        const uint16_t size = s.Take<uint16_t>();
        const int64_t offset = s.Take<int64_t>();
        std::vector<uint8_t> buffer(size ? size : 1);
        Check(write ? memory_set(1, buffer.data(), size, offset)
                    : memory_get(1, buffer.data(), size, offset));
        break;
    }
    }
}

// Nothing but the user directory in the sandbox.
void CheckSandbox() {
    DIR* d = opendir(g_sandbox);
    if (!d) abort();
    while (const dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "user")) abort();
    }
    closedir(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_sandbox[0]) {
        snprintf(g_sandbox, sizeof g_sandbox, "/dev/shm/zarn-fuzz-save-%d", getpid());
        snprintf(g_user, sizeof g_user, "%s/user", g_sandbox);
        mkdir(g_sandbox, 0777);
        runtime_file_configure(g_user, g_user);
        runtime_savedata_configure("CUSA00001");
        atexit([] { compat_remove_tree(g_sandbox); });
    }
    Reset();
    Script s{data, size};
    for (int op = 0; op < 32 && !s.Done(); ++op) {
        switch (s.Byte() % 10) {
        case 0:
            Mount(s, false);
            break;
        case 1:
            Mount(s, true);
            break;
        case 2:
            Check(save_umount(MountPoint(s).c_str()));
            break;
        case 3:
            SetParam(s);
            break;
        case 4:
            Icon(s);
            break;
        case 5:
            Delete(s);
            break;
        case 6:
            Search(s);
            break;
        case 7:
        case 8:
            Plant(s);
            break;
        default:
            Memory(s);
            break;
        }
    }
    CheckSandbox();
    return 0;
}
