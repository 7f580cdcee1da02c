// SMAA edge detection, vertex part: texture coordinates of the full-screen pass.
#version 450
#pragma shader_stage(vertex)

layout(std140, set = 0, binding = 1) uniform SmaaMetrics {
    vec4 metrics; // 1/width, 1/height, width, height
} sm;

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexcoord;
layout(location = 0) out vec2 outUv;

void main() {
    gl_Position = vec4(inPosition.xy, 0.0, 1.0);
    outUv = inTexcoord;
}
