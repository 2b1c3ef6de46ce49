#version 450
// The interpolated attribute as the colour, or white without inputs.
layout(location = 0) out vec4 colour;
#ifndef NO_INPUTS
layout(location = 0) in vec4 corner;
#endif

void main() {
#ifdef NO_INPUTS
    colour = vec4(1.0);
#else
    colour = corner;
#endif
}
