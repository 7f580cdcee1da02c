// Stand-in for the renderer's copy program while the program tests run without it.
#version 450
#pragma shader_stage(fragment)
layout(set = 0, binding = 1) uniform texture2D source;
layout(set = 0, binding = 2) uniform sampler linearClamp;
layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;
void main() { outColor = textureLod(sampler2D(source, linearClamp), inUv, 0.0); }
