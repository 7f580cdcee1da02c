// SMAA blending-weight calculation, vertex part: the pixel coordinate, the
// start positions of the four line searches and where they must stop
// (16 steps of two pixels each way).
#version 450
#pragma shader_stage(vertex)

layout(std140, set = 0, binding = 1) uniform SmaaMetrics {
    vec4 metrics;
} sm;

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexcoord;
layout(location = 0) out vec2 outUv;
layout(location = 1) out vec2 outPixel;
layout(location = 2) out vec4 outOffset0;
layout(location = 3) out vec4 outOffset1;
layout(location = 4) out vec4 outOffset2;

const float maxSearchSteps = 16.0;

void main() {
    gl_Position = vec4(inPosition.xy, 0.0, 1.0);
    outUv = inTexcoord;
    outPixel = inTexcoord * sm.metrics.zw;
    outOffset0 = sm.metrics.xyxy * vec4(-0.25, -0.125, 1.25, -0.125) + inTexcoord.xyxy;
    outOffset1 = sm.metrics.xyxy * vec4(-0.125, -0.25, -0.125, 1.25) + inTexcoord.xyxy;
    outOffset2 = sm.metrics.xxyy * vec4(-2.0, 2.0, -2.0, 2.0) * maxSearchSteps
               + vec4(outOffset0.xz, outOffset1.yw);
}
