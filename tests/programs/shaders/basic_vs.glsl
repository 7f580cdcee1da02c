// Stand-in for the renderer's pass-through vertex program while the program
// tests run without it.
#version 450
#pragma shader_stage(vertex)
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexcoord;
layout(location = 0) out vec2 outUv;
void main() {
    gl_Position = vec4(inPosition.xy, 0.0, 1.0);
    outUv = inTexcoord;
}
