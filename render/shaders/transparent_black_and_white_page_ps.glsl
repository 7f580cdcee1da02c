// Bilevel second layer: the dark parts as black ink over the first layer.
#version 450
#pragma shader_stage(fragment)

layout(std140, set = 0, binding = 1) uniform PageConstants {
    vec4 r[41];
} pc;
layout(set = 0, binding = 2) uniform texture2D pageLevel;
layout(set = 0, binding = 3) uniform sampler linearClamp;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

// Also defined for a > b (a falling edge), unlike the built-in.
float smoothStep(float a, float b, float x) {
    float t = clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void main() {
    float z = pc.r[3].z;
    float r = textureLod(sampler2D(pageLevel, linearClamp), inUv, 0.0).r;
    float v = smoothStep(0.5 - 0.3 * z, 0.5 + 0.3 * z, r);
    outColor = vec4(0.0, 0.0, 0.0, 1.0 - v);
}
