// SMAA neighbourhood blending, vertex part: where the right and lower
// neighbours' weights are read.
#version 450
#pragma shader_stage(vertex)

layout(std140, set = 0, binding = 1) uniform SmaaMetrics {
    vec4 metrics;
} sm;

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexcoord;
layout(location = 0) out vec2 outUv;
layout(location = 1) out vec4 outOffset;

void main() {
    gl_Position = vec4(inPosition.xy, 0.0, 1.0);
    outUv = inTexcoord;
    outOffset = sm.metrics.xyxy * vec4(1.0, 0.0, 0.0, 1.0) + inTexcoord.xyxy;
}
