// The camera hooks' side of the mouse hand-off with the pad reader
// (runtime/mouse_state.h): the slots' helpers, the mouse settings and the
// first title's aim gap.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/mouse_state.h"

// 1 while the first title's follow camera keeps the mouse although aiming
// began 150 ms ago and no aiming camera has run (ZARN_MOUSE_FH1_AIM_GAP).
int32_t fh1_aim_gap(uint64_t now);

// True when stamp is nonzero and less than us old at now.
bool mouse_recent(const std::atomic<uint64_t>& stamp, uint64_t now, int64_t us = 100000);
// Copies a slot's motion and clears it, under camera_lock.
void mouse_take(int slot, float* dx, float* dy);
void mouse_clear(int slot);

// The mouse settings the hooks read: sensitivity, aiming sensitivity (the
// latter counted only while the aim button is held when aim is true) and
// the y inversion.
float mouse_sensitivity();
float mouse_gain(bool aim);
bool mouse_invert_y();
