#version 450
#extension GL_GOOGLE_include_directive : require
#define FSR_HALF
#include "fsr_easu.glsl"
