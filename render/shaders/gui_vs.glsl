// Places a unit quad as a GUI rectangle in device coordinates at a given depth
// and maps its texture coordinates onto a rectangle of the image.
#version 450
#pragma shader_stage(vertex)

layout(std140, set = 0, binding = 1) uniform GuiConstants {
    vec4 placement; // origin x, y; signed extents
    vec4 color;
    vec4 texRect;   // u, v offset; u, v extent
    vec4 extra;     // x: depth; y: progress fraction
} gc;

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexcoord;
layout(location = 0) out vec2 outUv;

void main() {
    gl_Position = vec4(inPosition.xy * gc.placement.zw + gc.placement.xy, gc.extra.x, 1.0);
    outUv = inTexcoord * gc.texRect.zw + gc.texRect.xy;
}
