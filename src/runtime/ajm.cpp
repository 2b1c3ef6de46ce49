/*
 * Runs audio decoding jobs that the guest describes as chunks in its own memory. The guest opens a
 * context, registers a codec, creates an instance, writes jobs with the job_ functions and hands
 * the buffer to ajm_batch_start, which parses it and passes each job to its instance in turn. The
 * jobs are run before that call returns, so ajm_batch_wait only frees the batch's record. One
 * mutex covers changes to contexts, instances and records and is held while jobs run, so batches
 * follow one another.
 */
#include "runtime/ajm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <new>

#include "runtime/ajm_internal.h"
#include "runtime/exports.h"
#include "runtime/guest_copy.h"
#include "runtime/stop.h"
#include "runtime/runtime_options.h"

namespace {

// Comes from calloc, so all zeros has to mean an empty context: no codec registered and no slot in
// use.
struct context {
    uint32_t unused;
    uint32_t registered[24];
    ajm_instance instances[ajm_slots]; // slot 0 never used
};

// The record at index i belongs to batch id i + 1, which keeps 0 from being a valid id.
struct batch_record {
    uint32_t in_use;
    uint32_t context;
    uint32_t status;
};

std::mutex lock;
context* contexts[9]; // 1 to 8
batch_record batches[256];
std::atomic<int> trace_lines{-1}; // negative until the switch is read
bool trace_every_job = false;
std::once_flag trace_read;

// Level 1 allows 400 lines, level 2 allows 200000 and traces every job; another level leaves 0,
// which turns the trace off.
void read_trace_switch() {
    const int level = runtime_options().audio_trace;
    trace_lines = 0;
    if (level == 1) trace_lines = 400;
    if (level == 2) {
        trace_lines = 200000;
        trace_every_job = true;
    }
}

// Ids start at 1, so 0, an id above 8 and an entry not in use all give null.
context* context_of(uint32_t id) {
    return id >= 1 && id <= 8 ? contexts[id] : nullptr;
}

// Chunk kinds of a batch.
enum : uint32_t {
    chunk_job = 0,
    chunk_input = 1,
    chunk_control = 2,
    chunk_control_flags = 3,
    chunk_run_flags = 4,
    chunk_return = 6,
    chunk_inline = 7,
    chunk_output = 17,
    chunk_sideband = 18,
};

// The kind takes bits 0 to 5 and the payload bits 6 to 25. A chunk_job with payload 0x4001 becomes
// 0x100040. Payload bits above the twentieth are cut off.
uint32_t chunk_word(uint32_t kind, uint32_t payload) {
    return kind | (payload & 0xFFFFF) << 6;
}

// Appends chunks at a builder's cursor; the guest's buffer is not checked
// beyond being writable guest memory.
struct builder {
    uint64_t at;
    void words(uint32_t a, uint32_t b) {
        const uint32_t w[2] = {a, b};
        guest_write(at, w, 8);
        at += 8;
    }
    void address(uint64_t v) {
        guest_store(at, v);
        at += 8;
    }
    // Makes a 16-byte chunk: the kind and size in the first half, the address in the second. Only
    // the low 32 bits of the size are kept.
    void buffer(uint32_t kind, uint64_t addr, uint64_t size) {
        words(kind, static_cast<uint32_t>(size));
        address(addr);
    }
    // Makes an 8-byte chunk: bits 32 to 51 of the value go into the first word's payload, the low
    // 32 bits into the second word. read_job puts the two together again.
    void flags(uint32_t kind, uint64_t value) {
        words(chunk_word(kind, static_cast<uint32_t>(value >> 32)), static_cast<uint32_t>(value));
    }
};

// The job header's size is known once its body is written.
uint64_t begin_job(builder& b, uint64_t return_address) {
    const uint64_t header = b.at;
    b.at += 8;
    // read_job steps over this chunk, so the return address has no effect on how the job runs.
    if (return_address) {
        b.words(chunk_return, 0);
        b.address(return_address);
    }
    return header;
}

uint64_t end_job(builder& b, uint64_t header, uint32_t handle) {
    // The size leaves out the header's own 8 bytes: a control job without a return address counts
    // 16 + 8 + 16 = 40.
    const uint32_t w[2] = {chunk_word(chunk_job, handle), static_cast<uint32_t>(b.at - header - 8)};
    guest_write(header, w, 8);
    return b.at;
}

// An error address of 0 means that the guest wants no details. Otherwise it gets the code, the
// chunk's address and the chunk's distance from the start of the batch: 0x40 for one at batch +
// 0x40.
void write_error(uint64_t error, uint64_t batch, uint64_t chunk) {
    if (!error) return;
    const int32_t code = ajm_malformed_batch;
    const uint32_t offset = static_cast<uint32_t>(chunk - batch);
    const uint64_t zero = 0;
    guest_store(error, code);
    guest_store(error + 8, chunk);
    guest_store(error + 16, offset);
    guest_store(error + 24, zero);
}

// Prepares the sideband and runs one job of the batch.
void dispatch(context& c, const ajm_job& job) {
    ++ajm_jobs_run;
    // Cleared before the handle is looked at, so an earlier result left in the sideband is not
    // taken for this job's.
    if (job.sideband.size >= 8) guest_fill(job.sideband.address, 0, 8);
    // No instance stands behind this handle; the answer is a sideband full of zeros.
    if (job.handle == ajm_statistics_handle) {
        guest_fill(job.sideband.address, 0, job.sideband.size);
        return;
    }
    // The slot is the handle's low part. The mask needs ajm_slots to be a power of two.
    const uint32_t slot = job.handle & (ajm_slots - 1);
    if (slot == 0 || !c.instances[slot].in_use) {
        // A missing instance fails this job alone: the code goes into its sideband and the batch
        // carries on.
        if (job.sideband.size >= 8) guest_store(job.sideband.address, ajm_no_instance);
        return;
    }
    run_job(c.instances[slot], job);
}

// Reads the body of the job chunk at `at`; false at the first violation,
// with *bad the chunk being read.
bool read_job(uint64_t at, uint64_t job_end, ajm_job* job, uint64_t* bad) {
    // A job needs at least one flags chunk. Without one the body is refused, and *bad names the
    // job's header instead of a chunk inside it.
    bool have_flags = false;
    for (uint64_t p = at; p < job_end;) {
        *bad = p;
        uint32_t w[2];
        // The space left is compared by subtraction, which cannot wrap because p is below job_end;
        // p + 8 could pass the top of the address range.
        if (job_end - p < 8 || !guest_read(w, p, 8)) return false;
        const uint32_t kind = w[0] & 0x3F;
        // The two flags chunks are 8 bytes long and hold no address; the others take 16, with the
        // address in the second half.
        const uint64_t length = (kind == chunk_control_flags || kind == chunk_run_flags) ? 8 : 16;
        if (job_end - p < length) return false;
        uint64_t address = 0;
        if (length == 16 && !guest_load(p + 8, &address)) return false;
        switch (kind) {
        case chunk_input:
            // Inputs and outputs add up in the order they come, 16 of each at the most. A second
            // control, sideband or flags chunk replaces the first.
            if (job->input_count == 16) return false;
            job->inputs[job->input_count++] = {address, w[1]};
            break;
        case chunk_output:
            if (job->output_count == 16) return false;
            job->outputs[job->output_count++] = {address, w[1]};
            break;
        case chunk_control:
            job->control = {address, w[1]};
            break;
        case chunk_sideband:
            job->sideband = {address, w[1]};
            break;
        case chunk_control_flags:
        case chunk_run_flags:
            job->flags = static_cast<uint64_t>((w[0] >> 6) & 0xFFFFF) << 32 | w[1];
            have_flags = true;
            break;
        case chunk_return:
            break;
        // A job or inline chunk is refused here too: both belong between jobs, where
        // ajm_batch_start reads them.
        default:
            return false;
        }
        p += length;
    }
    *bad = at - 8;
    return have_flags;
}

} // namespace

size_t ajm_batches_run = 0, ajm_jobs_run = 0, ajm_frames_decoded = 0;
const atrac9_api* ajm_atrac9 = &atrac9_ffmpeg;

bool ajm_trace_left() {
    // Whichever of the two queries comes first reads the switch; call_once makes other threads
    // wait until the budget is set.
    std::call_once(trace_read, read_trace_switch);
    return trace_lines > 0;
}

bool ajm_trace_all() {
    std::call_once(trace_read, read_trace_switch);
    return trace_every_job;
}

// Takes one line off the budget and never goes below zero. A failed exchange reloads left, so the
// loop ends either with this thread's line taken or when others have used up the rest.
void ajm_trace_used() {
    int left = trace_lines.load();
    while (left > 0 && !trace_lines.compare_exchange_weak(left, left - 1)) {
    }
}

// The decoders and the work area go first, because clearing the instance loses the pointers to
// them. The zeros then mark the slot as free. ajm_instance_create also uses this to undo an
// instance it could not finish.
void ajm_instance_release(ajm_instance& instance) {
    if (instance.at9) ajm_atrac9->release_handle(instance.at9);
    runtime_mp3_close(instance.mp3);
    delete instance.work;
    memset(&instance, 0, sizeof instance);
}

int32_t ajm_initialize(uint64_t reserved, uint32_t* id) {
    if (reserved != 0 || !id) return ajm_invalid_parameter;
    std::lock_guard<std::mutex> guard(lock);
    for (uint32_t i = 1; i <= 8; ++i) {
        if (contexts[i]) continue;
        auto* c = static_cast<context*>(calloc(1, sizeof(context)));
        if (!c) return ajm_out_of_resources;
        // The id reaches the guest before the context is entered in the table, so after a failed
        // store only the allocation has to be undone.
        if (!guest_store(reinterpret_cast<uint64_t>(id), i)) {
            free(c);
            return ajm_invalid_parameter;
        }
        contexts[i] = c;
        printf("Runtime: Ajm context initialized (ATRAC9 via LibAtrac9, MP3 via FFmpeg)\n");
        return 0;
    }
    return ajm_out_of_resources;
}

int32_t ajm_finalize(uint32_t id) {
    std::lock_guard<std::mutex> guard(lock);
    context* c = context_of(id);
    if (!c) return ajm_invalid_context;
    for (ajm_instance& instance : c->instances)
        if (instance.in_use || instance.at9 || instance.mp3) ajm_instance_release(instance);
    // free runs no destructors, so what the instances own has to be released before this.
    free(c);
    contexts[id] = nullptr;
    return 0;
}

int32_t ajm_module_register(uint32_t id, uint32_t codec, uint64_t reserved) {
    // The limit matches the length of registered, which codec indexes below.
    if (reserved != 0 || codec >= 24) return ajm_invalid_parameter;
    std::lock_guard<std::mutex> guard(lock);
    context* c = context_of(id);
    if (!c) return ajm_invalid_context;
    if (c->registered[codec]) return ajm_codec_registered;
    c->registered[codec] = 1;
    return 0;
}

// Instances already created with the codec are left alone; only later calls of ajm_instance_create
// see the change. A bad context is reported before a bad codec here, the other way round from
// registering.
int32_t ajm_module_unregister(uint32_t id, uint32_t codec) {
    std::lock_guard<std::mutex> guard(lock);
    context* c = context_of(id);
    if (!c) return ajm_invalid_context;
    if (codec > 23) return ajm_invalid_parameter;
    if (!c->registered[codec]) return ajm_codec_not_registered;
    c->registered[codec] = 0;
    return 0;
}

int32_t ajm_instance_create(uint32_t id, uint32_t codec, uint64_t flags, uint32_t* handle) {
    if (codec >= 24 || !handle) return ajm_invalid_parameter;
    if ((flags & 7) == 0) return ajm_wrong_flags;
    if (codec >= 2) runtime_stop("STOP: Ajm codec %u (2=AAC) is not implemented\n", codec);
    if (ajm_trace_left()) {
        printf("Audio trace: Ajm instance create codec %u flags %#llx\n", codec,
               static_cast<unsigned long long>(flags));
        ajm_trace_used();
    }
    std::lock_guard<std::mutex> guard(lock);
    context* c = context_of(id);
    if (!c) return ajm_invalid_context;
    if (!c->registered[codec]) return ajm_codec_not_registered;
    int slot = 0;
    // Takes the lowest free slot. The value 0 can stand for none found because slot 0 is never
    // given out.
    for (int i = 1; i < ajm_slots && !slot; ++i)
        if (!c->instances[i].in_use) slot = i;
    if (!slot) return ajm_out_of_resources;
    ajm_instance& instance = c->instances[slot];
    memset(&instance, 0, sizeof instance);
    const uint32_t format = (flags >> 7) & 7;
    if (format >= 3) return ajm_invalid_parameter;
    instance.work = new (std::nothrow) ajm_work;
    if (!instance.work) return ajm_out_of_resources;
    if (codec == ajm_mp3) {
        instance.mp3 = runtime_mp3_open();
        if (!instance.mp3) {
            ajm_instance_release(instance);
            return ajm_out_of_resources;
        }
        instance.ready = 1;
    }
    // The codec sits above the slot bits, so a handle tells both without a lookup.
    const uint32_t value = codec * ajm_slots + static_cast<uint32_t>(slot);
    if (!guest_store(reinterpret_cast<uint64_t>(handle), value)) {
        ajm_instance_release(instance);
        return ajm_invalid_parameter;
    }
    // Marked in use only after the last step that can fail, so an attempt given up earlier leaves
    // the slot free. With flags 0x509 the fields come out as format 2, channel_field 1 and
    // gapless_loop 1, and the upper 32 bits go to codec_flags.
    instance.in_use = 1;
    instance.codec = codec;
    instance.format = format;
    instance.channel_field = (flags >> 3) & 0xF;
    instance.gapless_loop = (flags >> 10) & 1;
    instance.codec_flags = static_cast<uint32_t>(flags >> 32);
    return 0;
}

int32_t ajm_instance_destroy(uint32_t id, uint32_t handle) {
    std::lock_guard<std::mutex> guard(lock);
    context* c = context_of(id);
    if (!c) return ajm_invalid_context;
    const uint32_t slot = handle & (ajm_slots - 1);
    // A second destroy of the same handle ends here, unless the slot has been given to a new
    // instance in the meantime.
    if (slot == 0 || !c->instances[slot].in_use) return ajm_invalid_instance;
    ajm_instance_release(c->instances[slot]);
    return 0;
}

// Works from the handle's bits alone, so it also answers for an instance that is gone: 0x4001
// gives codec 1. The shift has to agree with ajm_slots, by which ajm_instance_create multiplies
// the codec.
uint32_t ajm_instance_codec(uint32_t handle) {
    return (handle >> 14) & 0x1F;
}

// Writes one control job at buffer and returns the address just behind it, where the next job can
// start. It touches no context and takes no lock; the handle is first checked when the batch runs.
uint64_t job_control(uint64_t buffer, uint32_t handle, uint64_t flags, uint64_t control,
                     uint64_t control_size, uint64_t sideband, uint64_t sideband_size,
                     uint64_t return_address) {
    builder b{buffer};
    const uint64_t header = begin_job(b, return_address);
    b.buffer(chunk_control, control, control_size);
    // The statistics handle keeps a different set of flag bits from an instance; bits outside the
    // chosen mask are cleared.
    b.flags(chunk_control_flags,
            flags & (handle == ajm_statistics_handle ? 0xC0018007ull : 0x60000000E7FFull));
    b.buffer(chunk_sideband, sideband, sideband_size);
    return end_job(b, header, handle);
}

// Takes 8 + 16 + 8 + 16 + 16 = 64 bytes of the buffer, or 80 with a return address.
uint64_t job_run(uint64_t buffer, uint32_t handle, uint64_t flags, uint64_t input,
                 uint64_t input_size, uint64_t output, uint64_t output_size, uint64_t sideband,
                 uint64_t sideband_size, uint64_t return_address) {
    builder b{buffer};
    const uint64_t header = begin_job(b, return_address);
    b.buffer(chunk_input, input, input_size);
    b.flags(chunk_run_flags, flags & 0xE00000001FFFull);
    b.buffer(chunk_output, output, output_size);
    b.buffer(chunk_sideband, sideband, sideband_size);
    return end_job(b, header, handle);
}

uint64_t job_run_split(uint64_t buffer, uint32_t handle, uint64_t flags, uint64_t inputs,
                       uint64_t input_count, uint64_t outputs, uint64_t output_count,
                       uint64_t sideband, uint64_t sideband_size, uint64_t return_address) {
    // One entry of the guest's lists; its 16 bytes must match the step used to walk them.
    struct element {
        uint64_t address;
        uint32_t size;
        uint32_t unused;
    };
    builder b{buffer};
    const uint64_t header = begin_job(b, return_address);
    // Each entry becomes a chunk of its own. read_job later accepts up to 16 inputs and 16
    // outputs, so longer lists make the batch malformed.
    for (uint64_t i = 0; i < input_count; ++i) {
        element e{};
        guest_load(inputs + i * 16, &e);
        b.buffer(chunk_input, e.address, e.size);
    }
    b.flags(chunk_run_flags, flags & 0xE00000001FFFull);
    for (uint64_t i = 0; i < output_count; ++i) {
        element e{};
        guest_load(outputs + i * 16, &e);
        b.buffer(chunk_output, e.address, e.size);
    }
    b.buffer(chunk_sideband, sideband, sideband_size);
    return end_job(b, header, handle);
}

uint64_t job_inline(uint64_t buffer, uint64_t data, uint64_t size, uint64_t* copy) {
    // Rounded up to a multiple of 8 so that the next chunk starts aligned: 13 bytes take 16, and
    // 16 stay 16. The padding keeps whatever the buffer held.
    const uint64_t rounded = (size + 7) & ~uint64_t{7};
    builder b{buffer};
    b.words(chunk_inline, static_cast<uint32_t>(rounded));
    // Copied through a host bounce in pieces: either side may be anywhere.
    uint8_t bounce[4096];
    for (uint64_t done = 0; done < size;) {
        const uint64_t n = size - done < sizeof bounce ? size - done : sizeof bounce;
        if (!guest_read(bounce, data + done, n) || !guest_write(b.at + done, bounce, n)) break;
        done += n;
    }
    // Tells the guest where the data now lies in the batch, so that a job can point at it.
    if (copy) guest_store(reinterpret_cast<uint64_t>(copy), b.at);
    return b.at + rounded;
}

int32_t ajm_batch_start(uint32_t id, uint64_t batch, uint64_t size, int32_t, uint64_t error,
                        uint32_t* out_id) {
    if (size % 8 != 0) return ajm_malformed_batch;
    std::lock_guard<std::mutex> guard(lock);
    context* c = context_of(id);
    if (!c) return ajm_invalid_context;
    // A record is found before the first job runs, so a full table is reported with no work done.
    int record = -1;
    for (int i = 0; i < 256 && record < 0; ++i)
        if (!batches[i].in_use) record = i;
    if (record < 0) return ajm_out_of_resources;
    // Rules out that batch + size wraps around; the loop and its subtractions rely on end not
    // lying below at.
    if (size > UINT64_MAX - batch) {
        write_error(error, batch, batch);
        return ajm_malformed_batch;
    }
    const uint64_t end = batch + size;
    for (uint64_t at = batch; at < end;) {
        uint32_t w[2];
        if (end - at < 8 || !guest_read(w, at, 8)) {
            write_error(error, batch, at);
            return ajm_malformed_batch;
        }
        const uint32_t kind = w[0] & 0x3F;
        if (kind == chunk_inline) {
            if (w[1] > end - at - 8) break;
            at += 8 + static_cast<uint64_t>(w[1]);
            continue;
        }
        // Only job and inline chunks may stand at this level, and a job must have a body that fits
        // in the rest of the batch.
        if (kind != chunk_job || w[1] == 0 || end - at - 8 < w[1]) {
            write_error(error, batch, at);
            return ajm_malformed_batch;
        }
        ajm_job job{};
        job.handle = (w[0] >> 6) & 0xFFFFF;
        uint64_t bad = at;
        const uint64_t job_end = at + 8 + w[1];
        // The whole body is read before the job runs, so a malformed job has no effect. Jobs ahead
        // of it have already run and are not undone.
        if (!read_job(at + 8, job_end, &job, &bad)) {
            write_error(error, batch, bad);
            return ajm_malformed_batch;
        }
        dispatch(*c, job);
        at = job_end;
    }
    // The record is taken only when the whole batch got through, and it stays taken until
    // ajm_batch_wait. With 256 batches not waited for, the next start gives ajm_out_of_resources.
    batches[record] = {1, id, 0};
    ++ajm_batches_run;
    if (out_id) guest_store(reinterpret_cast<uint64_t>(out_id), static_cast<uint32_t>(record + 1));
    return 0;
}

// The jobs are done by now, so the call returns at once and the last two arguments do not matter.
// A second wait for the same id finds the record free and gives ajm_invalid_batch.
int32_t ajm_batch_wait(uint32_t id, uint32_t batch, uint32_t, uint64_t) {
    std::lock_guard<std::mutex> guard(lock);
    if (!context_of(id)) return ajm_invalid_context;
    if (batch < 1 || batch > 256 || !batches[batch - 1].in_use) return ajm_invalid_batch;
    batches[batch - 1] = {};
    return 0;
}

// Nothing is left to stop once a batch has an id, so only the arguments are checked. The record
// stays in use and still needs ajm_batch_wait.
int32_t ajm_batch_cancel(uint32_t id, uint32_t batch) {
    std::lock_guard<std::mutex> guard(lock);
    if (!context_of(id)) return ajm_invalid_context;
    if (batch < 1 || batch > 256 || !batches[batch - 1].in_use) return ajm_invalid_batch;
    return 0;
}

int32_t ajm_error_dump() {
    return 0;
}

// Registers nothing; the answer only says whether the context exists.
int32_t ajm_memory_register(uint32_t id) {
    return context_of(id) ? 0 : ajm_invalid_context;
}

int32_t ajm_mp3_parse_frame(uint64_t stream, uint64_t size, int32_t search, mp3_frame_info* out) {
    // Two of the largest frames: a VBRI record's next frame included.
    uint8_t window[4096];
    // The length is cut to the window, so a longer stream is read only at its beginning and a
    // shorter one not past its end.
    const size_t n = size < sizeof window ? size : sizeof window;
    mp3_frame_info info;
    if (!guest_read(window, stream, n) ||
        runtime_mp3_parse(window, n, search != 0, true, &info) != 0)
        return ajm_invalid_parameter;
    return guest_store(reinterpret_cast<uint64_t>(out), info) ? 0 : ajm_invalid_parameter;
}

namespace {

// A function here can be found by the guest through its row, which pairs library and symbol name
// with the host function. The table below takes its count from the array, so a new row needs no
// other change.
runtime_export exports[] = {
    {"libSceAjm", "sceAjmInitialize", export_fn(ajm_initialize)},
    {"libSceAjm", "sceAjmFinalize", export_fn(ajm_finalize)},
    {"libSceAjm", "sceAjmModuleRegister", export_fn(ajm_module_register)},
    {"libSceAjm", "sceAjmModuleUnregister", export_fn(ajm_module_unregister)},
    {"libSceAjm", "sceAjmInstanceCreate", export_fn(ajm_instance_create)},
    {"libSceAjm", "sceAjmInstanceDestroy", export_fn(ajm_instance_destroy)},
    {"libSceAjm", "sceAjmInstanceCodecType", export_fn(ajm_instance_codec)},
    {"libSceAjm", "sceAjmBatchJobControlBufferRa", export_fn(job_control)},
    {"libSceAjm", "sceAjmBatchJobRunBufferRa", export_fn(job_run)},
    {"libSceAjm", "sceAjmBatchJobRunSplitBufferRa", export_fn(job_run_split)},
    {"libSceAjm", "sceAjmBatchJobInlineBuffer", export_fn(job_inline)},
    {"libSceAjm", "sceAjmBatchStartBuffer", export_fn(ajm_batch_start)},
    {"libSceAjm", "sceAjmBatchWait", export_fn(ajm_batch_wait)},
    {"libSceAjm", "sceAjmBatchCancel", export_fn(ajm_batch_cancel)},
    {"libSceAjm", "sceAjmBatchErrorDump", export_fn(ajm_error_dump)},
    {"libSceAjm", "sceAjmMemoryRegister", export_fn(ajm_memory_register)},
    {"libSceAjm", "sceAjmDecMp3ParseFrame", export_fn(ajm_mp3_parse_frame)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

void* runtime_ajm_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}

void runtime_ajm_report() {
    printf("Runtime: Ajm batches=%zu, jobs=%zu, ATRAC9 frames decoded=%zu\n", ajm_batches_run,
           ajm_jobs_run, ajm_frames_decoded);
}
