// Test program: the colour in the constant block at binding 1.
#version 450

layout(set = 0, binding = 1, std140) uniform Constants { vec4 colour; } constants;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
  colour = constants.colour;
}
