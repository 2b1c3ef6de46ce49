// The back end's assertions end the process with _exit(23), which libFuzzer
// does not take for a crash: it keeps no input. Linked with --wrap=_exit,
// that exit aborts instead, so the input that reached it is saved.
#include <cstdlib>

extern "C" [[noreturn]] void __real__exit(int code);

extern "C" [[noreturn]] void __wrap__exit(int code) {
    if (code == 23) abort();
    __real__exit(code);
}
