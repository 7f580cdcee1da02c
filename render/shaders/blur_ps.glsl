// Gaussian blur over a 5 x 5 neighbourhood in linear light; the page-level
// builder runs it before sampling an image down to half size.
#version 450
#pragma shader_stage(fragment)

layout(std140, set = 0, binding = 1) uniform BlurConstants {
    vec4 r0; // x: blur parameter sigma
} bc;
layout(set = 0, binding = 2) uniform texture2D source;
layout(set = 0, binding = 3) uniform sampler pointClamp;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main() {
    float sigma = bc.r0.x;
    vec2 size = vec2(textureSize(sampler2D(source, pointClamp), 0));
    // 2.718^(-(i² + j²)/(0.32σ²)) is the product of one factor per axis: five
    // powers per pixel instead of twenty-five.
    float axis[5];
    for (int k = 0; k < 5; ++k) axis[k] = pow(2.718, -float((k - 2) * (k - 2)) / (0.32 * sigma * sigma));
    vec4 sum = vec4(0.0);
    float weightSum = 0.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            float weight = axis[i + 2] * axis[j + 2];
            vec4 texel = textureLod(sampler2D(source, pointClamp), inUv + vec2(i, j) / size, 0.0);
            sum += weight * pow(abs(texel), vec4(2.2));
            weightSum += weight;
        }
    }
    outColor = pow(abs(sum / weightSum), vec4(1.0 / 2.2));
}
