// Skins a page-mesh vertex by one of the nine page bones and places it on the
// screen in page units, nudged by half a pixel on even-sized viewports so that
// texels land on pixel centres.
#version 450
#extension GL_GOOGLE_include_directive : require
#pragma shader_stage(vertex)

#include "page_constants.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexcoord;

layout(location = 0) out vec2 outUv;
layout(location = 1) out vec2 outScreenCoord;

// Parity as the floating-point remainder of the size divided by 2.
float parity(float size) { return size - 2.0 * trunc(size / 2.0); }

void main() {
    vec4 p = vec4(inPosition, 1.0);
    int bone = clamp(int(roundEven(4.0 * inPosition.x)), 0, 8);
    int row = 5 + 4 * bone;
    vec3 skinned = vec3(dot(pc.r[row], p), dot(pc.r[row + 1], p), dot(pc.r[row + 2], p));

    vec2 scale = pc.r[0].xy;
    vec2 pan = pc.r[0].zw;
    vec2 extent = pc.r[1].xy;
    vec2 viewport = pc.r[1].zw;
    float mirror = pc.r[3].y;
    float dx = parity(viewport.x) == 0.0 ? 1.0 / viewport.x : 0.0;
    float dy = parity(viewport.y) == 0.0 ? 0.0 : -1.0 / viewport.y;

    gl_Position = vec4(2.0 * (0.5 * mirror * scale.x * skinned.x - pan.x) / extent.x + dx,
                       2.0 * (0.5 * scale.y * skinned.y - pan.y) / extent.y + dy,
                       0.2 * skinned.z + 0.5, 1.0);
    outUv = inTexcoord * pc.r[2].zw + pc.r[2].xy;
    outScreenCoord = inTexcoord * scale;
}
