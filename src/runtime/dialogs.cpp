// The common dialogs and the text entry. Most dialogs complete at once; the
// save-data dialog's list becomes the overlay's choice list and the text
// entry is typed in the window, both through the runtime's back-end entries.
// The guest polls them from any thread, so all of their state is under the
// module lock.
#include "runtime/dialogs.h"
#include "runtime/system_services_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/backend.h"
#include "runtime/savedata.h"
#include "runtime/runtime_options.h"

namespace services {

namespace {

// Results the guest sees from the dialog calls; the ime_ values belong to the text entry and use a
// separate range.
constexpr int32_t dialog_uninitialized = static_cast<int32_t>(0x80B80003);
constexpr int32_t dialog_initialized = static_cast<int32_t>(0x80B80004);
constexpr int32_t dialog_not_finished = static_cast<int32_t>(0x80B80005);
constexpr int32_t dialog_bad_target = static_cast<int32_t>(0x80B8000A);
constexpr int32_t dialog_not_running = static_cast<int32_t>(0x80B8000B);
constexpr int32_t dialog_null = static_cast<int32_t>(0x80B8000D);
constexpr int32_t ime_busy = static_cast<int32_t>(0x80BC0003);
constexpr int32_t ime_bad = static_cast<int32_t>(0x80BC0004);
constexpr int32_t ime_not_finished = static_cast<int32_t>(0x80BC0101);

// A dialog goes from none to initialized, then to finished, by way of running only when something
// must still happen: a progress bar to be closed or a list to be answered.
enum : int32_t { status_none = 0, status_initialized = 1, status_running = 2, status_finished = 3 };

// State shared by the five dialogs. It is read and written under the module lock; term_dialog
// returns the status to none.
struct common_dialog {
    bool initialized = false;
    int32_t status = status_none;
    int32_t result = 0;
};

common_dialog msg, save, profile, commerce, error_dialog;

// Names beyond the first 32 usable ones are ignored. Entries have one more slot because "New save"
// can precede a full list.
constexpr size_t max_names = 32;
constexpr size_t name_size = 32;
constexpr size_t max_entries = max_names + 1;

// Data of the save-data dialog beyond its common status. save_open replaces it as a whole, so
// nothing from an earlier opening survives, and the name arrays start zero-filled.
struct save_dialog_state {
    uint32_t mode = 0;
    int32_t result = 0; // 0 chosen, 1 cancelled
    uint32_t button = 0;
    uint64_t user_data = 0;
    char names[max_names][name_size] = {};
    int32_t name_count = 0;
    bool new_offered = false;
    // True from the moment the back-end accepts the list until it is answered or the guest closes
    // the dialog; poll_list does nothing otherwise.
    bool list_active = false;
    // Empty when "New save" was picked, so an empty name with result 0 is a valid answer.
    char chosen[name_size] = {};
    char labels[max_entries][200] = {};
    char icons[max_entries][720] = {};
};

save_dialog_state save_dialog;

// One text entry at a time. active and finished are never both true; with neither set, ime_status
// reports 0.
struct ime_state {
    bool active = false;
    bool finished = false;
    uint32_t end_status = 0; // 0 accepted, 1 cancelled
    // Guest memory, not owned here. It supplies the initial text and later receives the accepted
    // one, so it must stay valid until the entry ends.
    uint16_t* buffer = nullptr;
    uint32_t max_length = 0;
};

ime_state ime;

// Reads a value at a byte offset of a guest record. Copying avoids any demand on the record's
// alignment. The caller must have ruled out a null record.
template <typename T> T field(const void* record, size_t offset) {
    T value;
    memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

const char completed_line[] = "Runtime: %s opened; completed immediately (no dialog UI yet)\n";

// A second initialization is refused and changes nothing, so a dialog already running is not
// disturbed.
int32_t init_dialog(common_dialog& d) {
    std::scoped_lock hold{lock};
    if (d.initialized) return dialog_initialized;
    d.initialized = true;
    d.status = status_initialized;
    return 0;
}

// Accepted in any state after initialization, including running. The status falls to none, so a
// result can no longer be fetched from the message or save dialog.
int32_t term_dialog(common_dialog& d) {
    std::scoped_lock hold{lock};
    if (!d.initialized) return dialog_uninitialized;
    d.initialized = false;
    d.status = status_none;
    return 0;
}

int32_t status_of(const common_dialog& d) {
    std::scoped_lock hold{lock};
    return d.status;
}

// Only a running dialog can be closed. One that finished at once answers dialog_not_running, and
// its status remains finished.
int32_t close_dialog(common_dialog& d) {
    std::scoped_lock hold{lock};
    if (d.status != status_running) return dialog_not_running;
    d.status = status_finished;
    return 0;
}

// Accepts only bar 0, and only while the dialog runs. The value itself is not passed in or kept,
// as nothing draws the bar.
int32_t progress_dialog(const common_dialog& d, int32_t target) {
    std::scoped_lock hold{lock};
    if (d.status != status_running) return dialog_not_running;
    return target != 0 ? dialog_bad_target : 0;
}

int32_t msg_init() {
    return init_dialog(msg);
}
int32_t save_init() {
    return init_dialog(save);
}
int32_t profile_init() {
    return init_dialog(profile);
}
int32_t commerce_init() {
    return init_dialog(commerce);
}
int32_t error_init() {
    return init_dialog(error_dialog);
}
int32_t msg_term() {
    return term_dialog(msg);
}
int32_t save_term() {
    return term_dialog(save);
}
int32_t profile_term() {
    return term_dialog(profile);
}
int32_t commerce_term() {
    return term_dialog(commerce);
}
int32_t error_term() {
    return term_dialog(error_dialog);
}
int32_t msg_status() {
    return status_of(msg);
}
int32_t profile_status() {
    return status_of(profile);
}
int32_t commerce_status() {
    return status_of(commerce);
}
int32_t error_status() {
    return status_of(error_dialog);
}
int32_t msg_close() {
    return close_dialog(msg);
}
int32_t msg_progress(int32_t target, uint32_t) {
    return progress_dialog(msg, target);
}
int32_t save_progress(int32_t target, uint32_t) {
    return progress_dialog(save, target);
}

// A progress bar runs until the guest closes it; anything else is answered
// at once.
void open_plain(common_dialog& d, const char* name, bool progress_bar) {
    // The caller holds the module lock and has checked that the dialog is initialized. The result
    // is 0 for a progress bar and 1 for a dialog answered at once; msg_result hands that number to
    // the guest.
    if (progress_bar) {
        printf("Runtime: %s progress bar opened (runs until closed)\n", name);
        d.status = status_running;
        d.result = 0;
    } else {
        printf(completed_line, name);
        d.status = status_finished;
        d.result = 1;
    }
}

int32_t msg_open(const void* parameter) {
    if (!parameter) return dialog_null;
    std::scoped_lock hold{lock};
    if (!msg.initialized) return dialog_uninitialized;
    // The word at offset 56 is the kind of message; 2 selects the progress bar, which stays
    // running until msg_close.
    open_plain(msg, "MsgDialog", field<uint32_t>(parameter, 56) == 2);
    return 0;
}

int32_t msg_result(void* result) {
    std::scoped_lock hold{lock};
    // The state is tested before the pointer, so a null result on an unfinished dialog gives
    // dialog_not_finished.
    if (msg.status != status_finished) return dialog_not_finished;
    if (!result) return dialog_null;
    // Writes eight bytes: a zero word followed by the stored result.
    const uint32_t words[2] = {0, static_cast<uint32_t>(msg.result)};
    memcpy(result, words, sizeof words);
    return 0;
}

// For dialogs with nothing to ask: opening moves the status straight to finished, and the guest
// sees that on its next status poll. d.result is not touched.
int32_t open_at_once(common_dialog& d, const char* name) {
    std::scoped_lock hold{lock};
    if (!d.initialized) return dialog_uninitialized;
    printf(completed_line, name);
    d.status = status_finished;
    return 0;
}

int32_t profile_open(const void*) {
    return open_at_once(profile, "NpProfileDialog");
}

int32_t commerce_open(const void*) {
    return open_at_once(commerce, "NpCommerceDialog");
}

// Clears the first four bytes and succeeds in every state; neither the status nor the lock is
// consulted.
int32_t profile_result(void* result) {
    if (result) memset(result, 0, 4);
    return 0;
}

int32_t error_open(const void* parameter) {
    if (!parameter) return dialog_null;
    // Logged before open_at_once takes the lock and checks the state, so the error code is printed
    // even if the dialog was never initialized.
    printf("Runtime: ErrorDialog: game error 0x%08X\n", field<uint32_t>(parameter, 4));
    return open_at_once(error_dialog, "ErrorDialog");
}

// ---- save-data dialog ----

void cancel_list(const char* title, const char* why) {
    printf("Runtime: SaveDataDialog list (%s): %s\n", title, why);
    save_dialog.result = 1;
    save_dialog.button = 0;
    save.status = status_finished;
}

// "Title\nSubtitle\nYYYY-MM-DD HH:MM" of the save's record, or the name.
void make_label(const char* name, char (&label)[200]) {
    uint8_t record[savedata_param_size];
    // A save whose record cannot be read is still listed, under its directory name alone.
    if (runtime_savedata_param(1, name, record) != 0) {
        snprintf(label, sizeof label, "%s", name);
        return;
    }
    // Offsets within the record: title at 0, subtitle at 128, modification time at 1288.
    const char* title = reinterpret_cast<const char*>(record);
    const char* subtitle = reinterpret_cast<const char*>(record + 128);
    const time_t mtime = static_cast<time_t>(field<int64_t>(record, 1288));
    char when[32] = "";
    struct tm local;
    // when stays empty if the time cannot be converted, so the label then simply lacks its date.
    if (localtime_r(&mtime, &local)) strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    // An empty title gives way to the name, and an empty subtitle drops its line break too. The
    // longest result, 60 + 1 + 60 + 1 + 16 = 138 characters, fits the 200 bytes.
    snprintf(label, sizeof label, "%.60s\n%.60s%s%s", *title ? title : name, subtitle,
             *subtitle ? "\n" : "", when);
}

// Reads the request, then takes one of two paths. Any mode but 1 is settled by open_plain; mode 1
// builds a list and hands it to the back-end, and the answer arrives later through poll_list.
// Failing to show a list is not an error for the guest: the call returns 0 and the dialog ends
// cancelled.
int32_t save_open(const void* parameter) {
    if (!parameter) return dialog_null;
    std::scoped_lock hold{lock};
    if (!save.initialized) return dialog_uninitialized;
    save_dialog = save_dialog_state{};
    save_dialog.mode = field<uint32_t>(parameter, 52);
    save_dialog.user_data = field<uint64_t>(parameter, 112);
    // The items record is optional. Without it there are no names and no "New save" entry.
    if (const auto* items = field<const uint8_t*>(parameter, 72)) {
        const auto* names = field<const char*>(items, 16);
        const uint32_t count = field<uint32_t>(items, 24);
        for (uint32_t i = 0; names && i < count && save_dialog.name_count < int32_t{max_names};
             ++i) {
            // Names lie in a packed array of 32-byte slots: the third one starts at byte 64.
            const char* name = names + size_t{i} * name_size;
            // At most 31 bytes are taken, so the zero-filled last byte always terminates the copy.
            // Empty slots are skipped, which makes name_count smaller than the guest's count.
            const size_t n = strnlen(name, name_size - 1);
            if (n == 0) continue;
            memcpy(save_dialog.names[save_dialog.name_count++], name, n);
        }
        save_dialog.new_offered = field<const void*>(items, 32) != nullptr;
    }
    // Mode 5 is a progress bar and keeps running; the other modes finish here, with button 1 as
    // the answer.
    if (save_dialog.mode != 1) {
        open_plain(save, "SaveDataDialog", save_dialog.mode == 5);
        if (save.status == status_finished) save_dialog.button = 1;
        return 0;
    }

    const uint32_t display = field<uint32_t>(parameter, 56);
    // The display word chooses the heading only: 1 saves, 2 loads, and any other value is shown as
    // a deletion.
    const char* title = display == 1 ? "Save game" : display == 2 ? "Load game" : "Delete save";
    // These pointer arrays end with this call, while the strings they point to live in save_dialog
    // and last until the next opening. A back-end that keeps the list must copy the pointers.
    const char* labels[max_entries];
    const char* icons[max_entries];
    int count = 0;
    // "New save" takes entry 0 and shifts each name down by one; poll_list undoes the shift, so
    // both must agree.
    if (save_dialog.new_offered) {
        snprintf(save_dialog.labels[count], sizeof save_dialog.labels[count], "New save");
        labels[count] = save_dialog.labels[count];
        icons[count++] = nullptr;
    }
    for (int32_t i = 0; i < save_dialog.name_count; ++i, ++count) {
        make_label(save_dialog.names[i], save_dialog.labels[count]);
        labels[count] = save_dialog.labels[count];
        // A save without a usable icon gets a null pointer and remains in the list.
        char* icon = save_dialog.icons[count];
        icons[count] = runtime_savedata_icon(1, save_dialog.names[i], icon,
                                             sizeof save_dialog.icons[count]) == 0
                           ? icon
                           : nullptr;
    }
    if (count == 0) {
        cancel_list(title, "no saves, cancelled");
        return 0;
    }
    // Without a window, or an overlay to draw the list, nothing would ever
    // answer it: the dialog ends cancelled instead of waiting.
    if (!runtime_backend().choice_begin(title, labels, icons, count, 0)) {
        cancel_list(title, "no window, cancelled");
        return 0;
    }
    printf("Runtime: SaveDataDialog list (%s): %d entries shown\n", title, count);
    // Set only after the back-end has accepted the list, so poll_list never asks for an answer to
    // a list that was not shown.
    save_dialog.list_active = true;
    save.status = status_running;
    return 0;
}

// Takes the back-end's answer once, with the lock held by save_status. -1 means the list is still
// open; any other negative number, or one past the last entry, counts as cancelled.
void poll_list() {
    if (!save_dialog.list_active) return;
    const int chosen = runtime_backend().choice_poll();
    if (chosen == -1) return;
    // Cleared before the answer is examined, so each outcome below ends the polling.
    save_dialog.list_active = false;
    save.status = status_finished;
    const int entries = save_dialog.name_count + (save_dialog.new_offered ? 1 : 0);
    if (chosen < 0 || chosen >= entries) {
        save_dialog.result = 1;
        save_dialog.button = 0;
        printf("Runtime: SaveDataDialog list: %s%s\n", "cancelled", "");
        return;
    }
    // With "New save" offered and two names there are 3 entries: choice 0 gives index -1, the new
    // save, and choice 2 gives index 1, the second name.
    const int index = chosen - (save_dialog.new_offered ? 1 : 0);
    save_dialog.result = 0;
    save_dialog.button = 1;
    if (index < 0) {
        save_dialog.chosen[0] = '\0';
        printf("Runtime: SaveDataDialog list: %s%s\n", "new save", "");
    } else {
        memcpy(save_dialog.chosen, save_dialog.names[index], name_size);
        printf("Runtime: SaveDataDialog list: %s%s\n", "chose ", save_dialog.chosen);
    }
}

// The guest's polling drives the list: no other call fetches the answer, so the dialog remains
// running until status is asked for or it is closed.
int32_t save_status() {
    std::scoped_lock hold{lock};
    poll_list();
    return save.status;
}

int32_t save_close() {
    std::scoped_lock hold{lock};
    if (save.status != status_running) return dialog_not_running;
    save.status = status_finished;
    save_dialog.list_active = false;
    return 0;
}

// Fills the guest's result record: mode at 0, result at 4, button at 8 and user data at 32.
// Offsets 16 and 24 are read, not written: they hold the guest's own optional pointers for the
// name and the save record.
int32_t save_result(void* result) {
    std::scoped_lock hold{lock};
    if (save.status != status_finished) return dialog_not_finished;
    if (!result) return dialog_null;
    auto* out = static_cast<uint8_t*>(result);
    memcpy(out, &save_dialog.mode, 4);
    memcpy(out + 4, &save_dialog.result, 4);
    memcpy(out + 8, &save_dialog.button, 4);
    memcpy(out + 32, &save_dialog.user_data, 8);
    // A cancelled dialog gives an empty name, whatever chosen holds.
    const char* chosen = save_dialog.result == 0 ? save_dialog.chosen : "";
    if (auto* name = field<char*>(result, 16)) {
        // The whole 32-byte field is cleared and at most 31 bytes are copied, so the name is
        // terminated without old bytes behind it.
        memset(name, 0, name_size);
        memcpy(name, chosen, strnlen(chosen, name_size - 1));
    }
    // Skipped for an empty name, since a cancelled list or a new save has no record to load.
    if (auto* record = field<void*>(result, 24); record && *chosen)
        runtime_savedata_param(1, chosen, record);
    return 0;
}

int32_t save_ready() {
    return 1;
}

// ---- text entry ----

void ime_complete(bool cancelled, const char* text) {
    if (!cancelled && ime.buffer && ime.max_length) {
        const size_t units = utf8_to_utf16(text, ime.buffer, ime.max_length);
        // max_length counts text without its terminator: a full entry puts the zero at index
        // max_length, so the buffer needs max_length + 1 units.
        ime.buffer[units] = 0;
    }
    ime.end_status = cancelled ? 1 : 0;
    ime.active = false;
    ime.finished = true;
    printf("Runtime: ImeDialog %s%s%s\n", cancelled ? "cancelled" : "text: ", cancelled ? "" : text,
           "");
}

// Opens the entry or answers it at once. The configured ime_text takes precedence over everything;
// failing that, the back-end is asked to show the entry, and if it cannot, the initial text is
// accepted as typed.
int32_t ime_init(const void* parameter, const void*) {
    if (!parameter) return ime_bad;
    const uint32_t max_length = field<uint32_t>(parameter, 36);
    auto* buffer = field<uint16_t*>(parameter, 40);
    if (!buffer || max_length == 0) return ime_bad;
    std::scoped_lock hold{lock};
    // A finished entry does not block a new one; only an active entry does.
    if (ime.active) return ime_busy;
    ime = ime_state{};
    ime.buffer = buffer;
    ime.max_length = max_length;
    ime.active = true;
    char initial[512], prompt[256];
    // The text must be read out now, because completing the entry overwrites the same buffer.
    utf16_to_utf8(buffer, max_length, initial, sizeof initial);
    // The prompt pointer may be null: the conversion then yields an empty string, and the default
    // below replaces it.
    utf16_to_utf8(field<const uint16_t*>(parameter, 72), 128, prompt, sizeof prompt);
    const RuntimeOptions& options = runtime_options();
    if (options.ime_text) {
        ime_complete(false, options.ime_text->c_str());
        return 0;
    }
    // An empty buffer is given the configured user name, or the built-in one if that is unset or
    // empty, so that accepting without typing still returns a name.
    if (!*initial) {
        const std::optional<std::string>& user = options.user_name;
        snprintf(initial, sizeof initial, "%s", user && !user->empty() ? user->c_str() : "Roamer");
    }
    if (!*prompt) snprintf(prompt, sizeof prompt, "Text");
    if (runtime_backend().text_input_begin(initial, prompt))
        printf("Runtime: ImeDialog opened: shown on screen; keyboard Enter or Cross accepts, Esc "
               "or Circle cancels\n");
    else
        ime_complete(false, initial);
    return 0;
}

// Polling also completes the entry: 1 from the back-end accepts the text and 2 cancels. The guest
// gets 1 while the entry is active, 2 once finished and 0 when there is none.
int32_t ime_status() {
    std::scoped_lock hold{lock};
    if (ime.active) {
        char text[512];
        const int state = runtime_backend().text_input_poll(text, sizeof text);
        if (state == 1 || state == 2) ime_complete(state == 2, text);
    }
    return ime.active ? 1 : ime.finished ? 2 : 0;
}

int32_t ime_result(void* result) {
    std::scoped_lock hold{lock};
    // end_status is meaningful only once an entry has finished. A null result is tolerated, so the
    // guest may use the call merely as a check.
    if (!ime.finished) return ime_not_finished;
    if (result) memcpy(result, &ime.end_status, 4);
    return 0;
}

int32_t ime_term() {
    std::scoped_lock hold{lock};
    ime = ime_state{};
    return 0;
}

} // namespace

// The message and save dialogs bind GetStatus and UpdateStatus to one function, so either name
// advances the save list. The text entry's Abort and Term likewise share ime_term.
runtime_export dialog_exports[] = {
    {"libSceCommonDialog", "sceCommonDialogInitialize", export_fn(ok_void)},
    {"libSceInvitationDialog", "sceInvitationDialogTerminate", export_fn(ok_void)},
    {"libSceMsgDialog", "sceMsgDialogInitialize", export_fn(msg_init)},
    {"libSceSaveDataDialog", "sceSaveDataDialogInitialize", export_fn(save_init)},
    {"libSceNpProfileDialog", "sceNpProfileDialogInitialize", export_fn(profile_init)},
    {"libSceNpCommerce", "sceNpCommerceDialogInitialize", export_fn(commerce_init)},
    {"libSceErrorDialog", "sceErrorDialogInitialize", export_fn(error_init)},
    {"libSceMsgDialog", "sceMsgDialogTerminate", export_fn(msg_term)},
    {"libSceSaveDataDialog", "sceSaveDataDialogTerminate", export_fn(save_term)},
    {"libSceNpProfileDialog", "sceNpProfileDialogTerminate", export_fn(profile_term)},
    {"libSceNpCommerce", "sceNpCommerceDialogTerminate", export_fn(commerce_term)},
    {"libSceErrorDialog", "sceErrorDialogTerminate", export_fn(error_term)},
    {"libSceMsgDialog", "sceMsgDialogGetStatus", export_fn(msg_status)},
    {"libSceMsgDialog", "sceMsgDialogUpdateStatus", export_fn(msg_status)},
    {"libSceNpProfileDialog", "sceNpProfileDialogUpdateStatus", export_fn(profile_status)},
    {"libSceNpCommerce", "sceNpCommerceDialogUpdateStatus", export_fn(commerce_status)},
    {"libSceErrorDialog", "sceErrorDialogUpdateStatus", export_fn(error_status)},
    {"libSceSaveDataDialog", "sceSaveDataDialogGetStatus", export_fn(save_status)},
    {"libSceSaveDataDialog", "sceSaveDataDialogUpdateStatus", export_fn(save_status)},
    {"libSceMsgDialog", "sceMsgDialogOpen", export_fn(msg_open)},
    {"libSceMsgDialog", "sceMsgDialogClose", export_fn(msg_close)},
    {"libSceSaveDataDialog", "sceSaveDataDialogClose", export_fn(save_close)},
    {"libSceMsgDialog", "sceMsgDialogProgressBarSetValue", export_fn(msg_progress)},
    {"libSceSaveDataDialog", "sceSaveDataDialogProgressBarSetValue", export_fn(save_progress)},
    {"libSceMsgDialog", "sceMsgDialogGetResult", export_fn(msg_result)},
    {"libSceSaveDataDialog", "sceSaveDataDialogOpen", export_fn(save_open)},
    {"libSceSaveDataDialog", "sceSaveDataDialogGetResult", export_fn(save_result)},
    {"libSceSaveDataDialog", "sceSaveDataDialogIsReadyToDisplay", export_fn(save_ready)},
    {"libSceNpProfileDialog", "sceNpProfileDialogOpen", export_fn(profile_open)},
    {"libSceNpCommerce", "sceNpCommerceDialogOpen", export_fn(commerce_open)},
    {"libSceNpProfileDialog", "sceNpProfileDialogGetResult", export_fn(profile_result)},
    {"libSceErrorDialog", "sceErrorDialogOpen", export_fn(error_open)},
    {"libSceImeDialog", "sceImeDialogInit", export_fn(ime_init)},
    {"libSceImeDialog", "sceImeDialogGetStatus", export_fn(ime_status)},
    {"libSceImeDialog", "sceImeDialogGetResult", export_fn(ime_result)},
    {"libSceImeDialog", "sceImeDialogTerm", export_fn(ime_term)},
    {"libSceImeDialog", "sceImeDialogAbort", export_fn(ime_term)},
};

} // namespace services

namespace {

// The Unicode replacement character, used for malformed input in both directions so that a bad
// sequence never ends a conversion.
constexpr uint32_t replacement = 0xFFFD;

// Writes 1 to 4 bytes without a terminator and returns how many. The range is not checked, so cp
// must be at most 0x10FFFF. U+20AC takes the three-byte branch and becomes E2 82 AC.
size_t encode_utf8(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

bool high_surrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool low_surrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// One character of UTF-8 from p; moves p past what it used. A byte that
// ends a sequence early is left for the next character.
uint32_t decode_utf8(const unsigned char*& p) {
    const unsigned char lead = *p++;
    if (lead < 0x80) return lead;
    size_t more;
    uint32_t cp, least;
    // Leads C0 and C1 could only start overlong forms, and those above F4 only values beyond
    // Unicode, so they fall to the replacement, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, cp = lead & 0x07, least = 0x10000;
    } else {
        return replacement;
    }
    for (size_t i = 0; i < more; ++i) {
        // The terminator fails this test as well, so a truncated sequence never reads past the
        // end. E2 82 41 gives one replacement, and the 41 is then decoded as "A".
        if ((*p & 0xC0) != 0x80) return replacement;
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    // Lead bytes alone do not exclude everything: E0 80 80 decodes to 0, below its least of 0x800,
    // and ED A0 80 to the surrogate D800. Both become the replacement after all their bytes are
    // consumed.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return replacement;
    return cp;
}

} // namespace

size_t utf16_to_utf8(const uint16_t* source, size_t length, char* destination, size_t size) {
    if (size == 0) return 0;
    size_t written = 0;
    // Five free bytes cover the longest character and the terminator, so no character is cut in
    // half. Output may therefore stop slightly short of a full buffer, and sizes 1 to 4 give an
    // empty string.
    for (size_t i = 0; source && i < length && source[i] != 0 && size - written >= 5; ++i) {
        uint32_t cp = source[i];
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate in
        // the last position has no partner to read and becomes the replacement.
        if (high_surrogate(cp) && i + 1 < length && low_surrogate(source[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (source[i + 1] - 0xDC00);
            ++i;
        } else if (high_surrogate(cp) || low_surrogate(cp)) {
            cp = replacement;
        }
        written += encode_utf8(cp, destination + written);
    }
    destination[written] = '\0';
    return written;
}

// Returns the units written and adds no terminator; ime_complete does that itself. A null text
// gives 0.
size_t utf8_to_utf16(const char* text, uint16_t* destination, size_t max_units) {
    size_t units = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (text && *p) {
        const uint32_t cp = decode_utf8(p);
        if (cp > 0xFFFF) {
            // A pair is written whole or not at all, so a limit of one remaining unit ends the
            // text before the character.
            if (units + 2 > max_units) break;
            // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, whose upper bits
            // give D83D and whose low ten bits give DE00.
            destination[units++] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
            destination[units++] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            if (units + 1 > max_units) break;
            destination[units++] = static_cast<uint16_t>(cp);
        }
    }
    return units;
}
