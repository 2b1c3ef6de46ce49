/*
 * Mirrors FH_ environment variables as ZARN_ ones, replacing a ZARN_ value already set; an empty
 * FH_ value removes the ZARN_ twin.
 */
#include <cstdlib>
#include <cstring>

#include "runtime/startup.h"

extern char** environ;

void fh_environment_aliases() {
    // Copy first: setting variables while walking would move the array.
    char copies[64][512];
    int count = 0;
    for (char** e = environ; e && *e && count < 64; ++e) {
        const char* entry = *e;
        // 511 characters and the NUL just fill a copy; longer entries are passed over.
        if (strncmp(entry, "FH_", 3) != 0 || !strchr(entry, '=') || strlen(entry) > 511) continue;
        strcpy(copies[count++], entry);
    }
    for (int i = 0; i < count; ++i) {
        char* eq = strchr(copies[i], '=');
        *eq = '\0';
        char name[520];
        strcpy(name, "ZARN_");
        strcat(name, copies[i] + 3);
        const char* value = eq + 1;
        if (*value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
}
