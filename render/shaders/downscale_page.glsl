// Minified page: fades from the bound level to the next smaller one as the
// level ratio grows (at FADE_RATE), so the change of level is never seen as a
// jump. COLOUR keeps the texel; otherwise the red channel is grey, and
// TRANSPARENT draws its dark parts as black ink over the first layer.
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
        outColor = paperColour();
        return;
    }
    float z = pc.r[3].z;
    float f = clamp((z - 1.4) * FADE_RATE, 0.0, 1.0);
    vec4 t2 = textureLod(sampler2D(pageLevel, linearClamp), inUv, 0.0);
    vec4 t3 = textureLod(sampler2D(smallerLevel, linearClamp), inUv, 0.0);
#if defined(COLOUR)
    outColor = mix(t2, t3, f) * pc.r[4];
#elif defined(TRANSPARENT)
    float g = mix(t2.r, t3.r, f);
    outColor = vec4(0.0, 0.0, 0.0, 1.0 - g);
#else
    float g = mix(t2.r, t3.r, f);
    outColor = vec4(g, g, g, 1.0) * pc.r[4];
#endif
}
