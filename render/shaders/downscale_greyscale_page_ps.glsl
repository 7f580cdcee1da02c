// Minified grey or bilevel page: fades between two levels like the colour one.
#version 450
#extension GL_GOOGLE_include_directive : require
#pragma shader_stage(fragment)

#include "page_constants.glsl"
layout(set = 0, binding = 2) uniform texture2D pageLevel;
layout(set = 0, binding = 3) uniform texture2D smallerLevel;
layout(set = 0, binding = 4) uniform sampler linearClamp;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main() {
    if (onPaper(inUv)) {
        outColor = pc.r[4];
        return;
    }
    float z = pc.r[3].z;
    float f = clamp((z - 1.4) * 1.25, 0.0, 1.0);
    vec4 t2 = textureLod(sampler2D(pageLevel, linearClamp), inUv, 0.0);
    vec4 t3 = textureLod(sampler2D(smallerLevel, linearClamp), inUv, 0.0);
    float g = mix(t2.r, t3.r, f);
    outColor = vec4(g, g, g, 1.0) * pc.r[4];
}
