// Copy: the texel of the source image at the interpolated coordinate.
#version 450

layout(set = 0, binding = 1) uniform texture2D source;
layout(set = 0, binding = 2) uniform sampler linearClamp;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
  colour = texture(sampler2D(source, linearClamp), uv);
}
