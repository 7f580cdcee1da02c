// Shadow of the binding over the strip of the page next to the spine. The
// alpha goes slightly negative past d = 0.058; the 8-bit target clamps it.
#version 450
#extension GL_GOOGLE_include_directive : require
#pragma shader_stage(fragment)

#include "page_constants.glsl"

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main() {
    // The mesh's own u, whichever way the uv transform runs.
    float d = pc.r[2].z > 0.0 ? inUv.x : 1.0 - inUv.x;
    outColor = vec4(0.0, 0.0, 0.0, 0.0006 / (d + 0.002) - 0.01);
}
