// Circular progress indicator: a white arc from the top of the quad, clockwise,
// over the given fraction of a ring between radius 0.2 and 0.4.
#version 450
#extension GL_GOOGLE_include_directive : require
#pragma shader_stage(fragment)

layout(std140, set = 0, binding = 1) uniform GuiConstants {
    vec4 placement;
    vec4 color;
    vec4 texRect;
    vec4 extra;
} gc;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

#include "smooth_step.glsl"

// Arc tangent by polynomial on the first octant, then quadrant reduction.
// The centre (0, 0) gives 0 instead of 0/0.
float arcTangent2(float y, float x) {
    float ax = abs(x);
    float ay = abs(y);
    float largest = max(ax, ay);
    float a = largest > 0.0 ? min(ax, ay) / largest : 0.0;
    float s = a * a;
    float r = a * (0.9998660 + s * (-0.3302995 + s * (0.1801410 + s * (-0.0851330 + s * 0.0208351))));
    if (ay > ax) r = 1.5707963 - r;
    if (x < 0.0) r = 3.1415927 - r;
    if (y < 0.0) r = -r;
    return r;
}

void main() {
    vec2 p = inUv - vec2(0.5);
    float theta = arcTangent2(-p.x, p.y) + 3.14159;
    float e = 1.0 / (gc.placement.z * 1500.0);
    float unfilled = 1.0 - smoothStep(theta - e, theta + e, gc.extra.y * 6.28318);
    float radius = length(p);
    float ring = (1.0 - smoothStep(0.4 - e, 0.4 + e, radius)) - (1.0 - smoothStep(0.2 - e, 0.2 + e, radius));
    outColor = vec4(1.0, 1.0, 1.0, ring - unfilled);
}
