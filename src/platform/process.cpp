/*
 * Starts a program from one line of text and finds the module that holds an address; the two
 * functions share no state.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <spawn.h>
#include <string>
#include <vector>

extern char** environ;

namespace platform {

int spawn_command_line(const char* command_line) {
    // Words split at blanks, double quotes group; no shell sees the text.
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (const char* p = command_line; *p; ++p) {
        char c = *p;
        // A quote is dropped but marks a word as begun, so "" gives an empty argument. Quotes may
        // also sit inside a word: a "b c"d gives the two words a and b cd.
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    if (words.empty()) return EINVAL;
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    // posix_spawnp needs the closing null. The other pointers lead into the strings of words,
    // which must not change or go before the call.
    argv.push_back(nullptr);
    pid_t pid;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
}

bool module_of(const void* address, const void** base, const char** file_name) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fbase) return false;
    *base = info.dli_fbase;
    *file_name = info.dli_fname ? info.dli_fname : "?";
    return true;
}

} // namespace platform
