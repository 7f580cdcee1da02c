// Places the bookmark badge mesh in device coordinates.
#version 450
#pragma shader_stage(vertex)

layout(std140, set = 0, binding = 1) uniform BookmarkConstants {
    vec4 placement; // x, y offset; x, y scale
    vec4 color;
} bc;

layout(location = 0) in vec2 inPosition;

void main() {
    gl_Position = vec4(inPosition * bc.placement.zw + bc.placement.xy, 0.0, 1.0);
}
