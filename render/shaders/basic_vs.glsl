// Copy: the position passes through (x, y; z is ignored), the texture
// coordinate is unchanged.
#version 450

layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texcoord;
layout(location = 0) out vec2 uv;

void main() {
  gl_Position = vec4(position.xy, 0.0, 1.0);
  uv = texcoord;
}
