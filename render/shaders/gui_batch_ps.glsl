// A GUI rectangle of a run: the texel of the draw's image times its tint. The
// explicit level needs no derivatives.
#version 450
#pragma shader_stage(fragment)

layout(set = 0, binding = 1) uniform texture2D image;
layout(set = 0, binding = 2) uniform sampler linearClamp;

layout(location = 0) in vec2 inUv;
layout(location = 1) in vec4 inColor;
layout(location = 0) out vec4 outColor;

void main() {
    outColor = textureLod(sampler2D(image, linearClamp), inUv, 0.0) * inColor;
}
