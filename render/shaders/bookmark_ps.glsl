// Bookmark badge: one flat colour per mesh.
#version 450
#pragma shader_stage(fragment)

layout(std140, set = 0, binding = 1) uniform BookmarkConstants {
    vec4 placement;
    vec4 color;
} bc;

layout(location = 0) out vec4 outColor;

void main() { outColor = bc.color; }
