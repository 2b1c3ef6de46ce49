// Application content: the application parameters of the content profile.
#pragma once

#include <cstdint>

// Takes the five application parameters; refuses a parameter 0 other than 1
// or 3, and any profile once the content module has been used.
void runtime_content_configure(const uint32_t params[5]);
// The application parameter of an index 0 to 4.
uint32_t runtime_content_param(unsigned index);
