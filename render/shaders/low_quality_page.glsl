// Plain page: the texel, tinted; GREYSCALE takes the red channel as grey.
#version 450
#extension GL_GOOGLE_include_directive : require
#pragma shader_stage(fragment)

#include "page_constants.glsl"
layout(set = 0, binding = 2) uniform texture2D pageLevel;
layout(set = 0, binding = 3) uniform sampler linearClamp;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main() {
    if (onPaper(inUv)) {
        outColor = pc.r[4];
        return;
    }
    vec4 t2 = textureLod(sampler2D(pageLevel, linearClamp), inUv, 0.0);
#ifdef GREYSCALE
    outColor = vec4(t2.r, t2.r, t2.r, 1.0) * pc.r[4];
#else
    outColor = t2 * pc.r[4];
#endif
}
