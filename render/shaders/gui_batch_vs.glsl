// GUI rectangles recorded in runs: the CPU has already placed every corner in
// clip space, so the vertex only carries its place, texture coordinate and tint.
#version 450
#pragma shader_stage(vertex)

layout(location = 0) in vec3 inPlace;  // x, y in clip space; z: depth
layout(location = 1) in vec2 inTexcoord;
layout(location = 2) in vec4 inColor;

layout(location = 0) out vec2 outUv;
layout(location = 1) out vec4 outColor;

void main() {
    gl_Position = vec4(inPlace, 1.0);
    outUv = inTexcoord;
    outColor = inColor;
}
