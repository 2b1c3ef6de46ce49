#version 450
#extension GL_GOOGLE_include_directive : require
#include "fsr_easu.glsl"
