// Bilevel page: the grey level is sharpened around 0.5 to about one screen
// pixel, so magnified line art keeps a crisp but smooth edge. TRANSPARENT
// makes it a second layer: the dark parts as black ink over the first layer.
#version 450
#extension GL_GOOGLE_include_directive : require
#pragma shader_stage(fragment)

#include "page_constants.glsl"
layout(set = 0, binding = 2) uniform texture2D pageLevel;
layout(set = 0, binding = 3) uniform sampler linearClamp;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

#include "smooth_step.glsl"

void main() {
    if (onPaper(inUv)) {
        outColor = paperColour();
        return;
    }
    float z = pc.r[3].z;
    float r = textureLod(sampler2D(pageLevel, linearClamp), inUv, 0.0).r;
    float v = smoothStep(0.5 - 0.3 * z, 0.5 + 0.3 * z, r);
#ifdef TRANSPARENT
    outColor = vec4(0.0, 0.0, 0.0, 1.0 - v);
#else
    outColor = vec4(v, v, v, 1.0) * pc.r[4];
#endif
}
