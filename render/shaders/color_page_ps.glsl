// Colour page with a printed look: the texel is separated into CMYK inks, each
// ink is screened at its own angle, and the dots blend in with magnification.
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

float screenAt(vec2 coord) { return textureLod(sampler2D(halftoneScreen, linearWrap), coord, 0.0).r; }
float thresholdAt(float x) { return textureLod(sampler2D(thresholdTable, pointClamp), vec2(x, 0.0), 0.0).r; }
float softAt(float x) { return textureLod(sampler2D(softTable, pointClamp), vec2(x, 0.0), 0.0).r; }

// Ink amount after screening, rows of the screen rotation given.
float screenedInk(float ink, vec2 row0, vec2 row1, float zoomRatio, float magnification) {
    float frequency = pc.r[3].x;
    vec2 coord = vec2(dot(row0, inScreenCoord), dot(row1, inScreenCoord)) * frequency;
    float s = screenAt(coord);
    float a = thresholdAt(ink);
    float sharp = smoothStep(a + 0.3 * zoomRatio, a - 0.3 * zoomRatio, 1.0 - s);
    float soft = clamp(softAt(ink) + s, 0.0, 1.0);
    float mixed = mix(soft, sharp, clamp((magnification - 3.0) / 9.0, 0.0, 1.0));
    if (magnification < 1.0) return ink;
    if (magnification <= 6.0) return mix(ink, mixed, (magnification - 1.0) / 5.0);
    return mixed;
}

void main() {
    if (onPaper(inUv)) {
        outColor = pc.r[4];
        return;
    }
    float zoomRatio = pc.r[3].z;
    float magnification = pc.r[3].w;
    vec3 c = textureLod(sampler2D(pageLevel, linearClamp), inUv, 0.0).rgb;

    // 1. Linearise and separate the inks. Pure black leaves no colour ink:
    // K = 1 makes the quotients 0/0, so they are decided here.
    vec3 L = pow(abs(c), vec3(2.2));
    float K = pow(abs(1.0 - max(L.r, max(L.g, L.b))), 12.0);
    vec3 cmy = vec3(0.0);
    if (K < 1.0) cmy = (vec3(1.0) - L - vec3(K)) / (1.0 - K);

    // 2. Screen each ink at its angle.
    float k = screenedInk(K, vec2(1.0, 0.0), vec2(0.0, 1.0), zoomRatio, magnification);
    float cyan = screenedInk(cmy.x, vec2(0.8660254, -0.5), vec2(0.5, 0.8660254), zoomRatio, magnification);
    float magenta = screenedInk(cmy.y, vec2(0.8660254, 0.5), vec2(-0.5, 0.8660254), zoomRatio, magnification);
    float yellow = screenedInk(cmy.z, vec2(0.7071068, 0.7071068), vec2(-0.7071068, 0.7071068), zoomRatio, magnification);

    // 3. Recombine and restore the gamma.
    vec3 rgb = (1.0 - k) * (vec3(1.0) - vec3(cyan, magenta, yellow));
    outColor = vec4(pow(abs(rgb), vec3(1.0 / 2.2)), 1.0) * pc.r[4];
}
