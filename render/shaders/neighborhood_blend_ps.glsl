// SMAA neighbourhood blending of a bilevel image into an R8 result. After
// blending, a red value that is an isolated extreme among its four direct
// neighbours snaps to full black or white, so lone dots keep their ink.
#version 450
#pragma shader_stage(fragment)

layout(std140, set = 0, binding = 1) uniform SmaaMetrics {
    vec4 metrics;
} sm;
layout(set = 0, binding = 2) uniform texture2D image;
layout(set = 0, binding = 3) uniform texture2D weights;
layout(set = 0, binding = 4) uniform sampler linearClamp;
layout(set = 0, binding = 5) uniform sampler pointClamp;

layout(location = 0) in vec2 inUv;
layout(location = 1) in vec4 inOffset;
layout(location = 0) out vec4 outColor;

vec4 imageAt(vec2 uv) { return textureLod(sampler2D(image, linearClamp), uv, 0.0); }

void main() {
    vec4 a;
    a.x = textureLod(sampler2D(weights, linearClamp), inOffset.xy, 0.0).a; // right
    a.y = textureLod(sampler2D(weights, linearClamp), inOffset.zw, 0.0).g; // bottom
    a.wz = textureLod(sampler2D(weights, linearClamp), inUv, 0.0).xz;      // top, left
    if (dot(a, vec4(1.0)) < 1e-5) {
        outColor = imageAt(inUv);
        return;
    }

    // 1. Blend along the stronger direction; vertical wins ties.
    bool horizontal = max(a.x, a.z) > max(a.y, a.w);
    vec4 offset = horizontal ? vec4(a.x, 0.0, a.z, 0.0) : vec4(0.0, a.y, 0.0, a.w);
    vec2 w = horizontal ? a.xz : a.yw;
    w /= dot(w, vec2(1.0));
    vec4 coord = offset * vec4(sm.metrics.xy, -sm.metrics.xy) + inUv.xyxy;
    vec4 color = w.x * imageAt(coord.xy) + w.y * imageAt(coord.zw);

    // 2. Snap isolated extremes of the red channel.
    float left = textureLodOffset(sampler2D(image, pointClamp), inUv, 0.0, ivec2(-1, 0)).r;
    float right = textureLodOffset(sampler2D(image, pointClamp), inUv, 0.0, ivec2(1, 0)).r;
    float top = textureLodOffset(sampler2D(image, pointClamp), inUv, 0.0, ivec2(0, -1)).r;
    float bottom = textureLodOffset(sampler2D(image, pointClamp), inUv, 0.0, ivec2(0, 1)).r;
    float lowest = min(min(left, right), min(top, bottom));
    float highest = max(max(left, right), max(top, bottom));
    if (color.r > 0.5 && color.r > highest) color.r = 1.0;
    else if (color.r < 0.5 && color.r < lowest) color.r = 0.0;
    outColor = color;
}
