// SMAA edge detection in the depth style on the red channel: an edge on a
// pixel's left or top side wherever the red values differ by at least 0.01.
// Pixels without an edge are discarded (the target was cleared to zero).
#version 450
#pragma shader_stage(fragment)

layout(std140, set = 0, binding = 1) uniform SmaaMetrics {
    vec4 metrics;
} sm;
layout(set = 0, binding = 2) uniform texture2D image;
layout(set = 0, binding = 3) uniform sampler linearClamp;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outEdges;

const float threshold = 0.1 * 0.1;

void main() {
    // A gather at the pixel's top-left corner returns (left, self, top, top-left).
    vec4 g = textureGather(sampler2D(image, linearClamp), inUv - 0.5 * sm.metrics.xy, 0);
    vec3 neighbours = vec3(g.y, g.x, g.z); // self, left, top
    vec2 delta = abs(neighbours.xx - neighbours.yz);
    vec2 edges = step(vec2(threshold), delta);
    if (dot(edges, vec2(1.0)) == 0.0) discard;
    outEdges = vec4(edges, 0.0, 0.0);
}
