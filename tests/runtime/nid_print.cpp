// Prints "symbol NID" for every argument.
#include <cstdio>

#include "runtime/nid.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char nid[12];
        runtime_nid(argv[i], nid);
        printf("%s %s\n", argv[i], nid);
    }
    return 0;
}
