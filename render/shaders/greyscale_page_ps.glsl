// Greyscale page with a printed look: one unrotated screen on the lightness,
// blended in between magnification 2 and 8.
#version 450
#extension GL_GOOGLE_include_directive : require
#pragma shader_stage(fragment)

#include "page_constants.glsl"
layout(set = 0, binding = 2) uniform texture2D pageLevel;
layout(set = 0, binding = 3) uniform texture2D halftoneScreen;
layout(set = 0, binding = 4) uniform texture2D thresholdTable;
layout(set = 0, binding = 5) uniform texture2D softTable;
layout(set = 0, binding = 6) uniform sampler linearClamp;
layout(set = 0, binding = 7) uniform sampler pointClamp;
layout(set = 0, binding = 8) uniform sampler linearWrap;

layout(location = 0) in vec2 inUv;
layout(location = 1) in vec2 inScreenCoord;
layout(location = 0) out vec4 outColor;

#include "smooth_step.glsl"

void main() {
    if (onPaper(inUv)) {
        outColor = pc.r[4];
        return;
    }
    float frequency = pc.r[3].x;
    float zoomRatio = pc.r[3].z;
    float magnification = pc.r[3].w;
    float r = textureLod(sampler2D(pageLevel, linearClamp), inUv, 0.0).r;

    float L = pow(abs(r), 2.2);
    float k = 1.0 - L;
    float s = textureLod(sampler2D(halftoneScreen, linearWrap), inScreenCoord * frequency, 0.0).r;
    float a = textureLod(sampler2D(thresholdTable, pointClamp), vec2(k, 0.0), 0.0).r;
    float b = textureLod(sampler2D(softTable, pointClamp), vec2(L, 0.0), 0.0).r;

    float sharp = smoothStep(a - 0.3 * zoomRatio, a + 0.3 * zoomRatio, s);
    float soft = clamp(b + s, 0.0, 1.0);
    float mixed = mix(soft, sharp, clamp((magnification - 5.0) / 7.0, 0.0, 1.0));
    float v = mixed;
    if (magnification < 2.0) v = L;
    else if (magnification <= 8.0) v = mix(L, mixed, (magnification - 2.0) / 6.0);

    float g = pow(abs(v), 1.0 / 2.2);
    outColor = vec4(g, g, g, 1.0) * pc.r[4];
}
