// Application content and system modules: the game is served as an offline
// base game without add-ons; its five application parameters come from the
// content profile; every other system module is a host implementation
// whose loads are only counted.
#pragma once

#include <cstdint>

// Takes the five application parameters of the content profile. Ends the
// process (exit 1) for a parameter 0 other than 1 or 3, or once the
// application-content module is loaded or initialised.
void runtime_content_configure(const uint32_t params[5]);
// The application parameter of an index 0 to 4 (0 for any other index).
uint32_t runtime_content_param(unsigned index);
void* runtime_content_resolve(const char* import_name);
void runtime_content_report();
