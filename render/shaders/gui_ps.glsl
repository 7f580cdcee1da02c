// GUI rectangle: the image texel times the colour multiplier.
#version 450
#pragma shader_stage(fragment)

layout(std140, set = 0, binding = 1) uniform GuiConstants {
    vec4 placement;
    vec4 color;
    vec4 texRect;
    vec4 extra;
} gc;
layout(set = 0, binding = 2) uniform texture2D image;
layout(set = 0, binding = 3) uniform sampler linearClamp;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main() {
    outColor = textureLod(sampler2D(image, linearClamp), inUv, 0.0) * gc.color;
}
