// GUI rectangles recorded in runs: the CPU has already placed every corner in
// clip space, so the vertex only carries its place, texture coordinate, tint
// and which of the run's images it reads.
#version 450
#pragma shader_stage(vertex)

layout(location = 0) in vec4 inPlace;   // x, y in clip space; z: depth; w: image of the run
layout(location = 1) in vec2 inTexcoord;
layout(location = 2) in vec4 inColor;

layout(location = 0) out vec2 outUv;
layout(location = 1) out vec4 outColor;
layout(location = 2) flat out uint outImage;

void main() {
    gl_Position = vec4(inPlace.xyz, 1.0);
    outUv = inTexcoord;
    outColor = inColor;
    outImage = uint(inPlace.w + 0.5);
}
