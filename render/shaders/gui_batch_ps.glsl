// A GUI rectangle of a run: the texel of its own image times its tint. Each
// branch names one image outright, so no image is indexed dynamically, and the
// explicit level needs no derivatives inside the branch.
#version 450
#pragma shader_stage(fragment)

layout(set = 0, binding = 1) uniform texture2D image0;
layout(set = 0, binding = 2) uniform texture2D image1;
layout(set = 0, binding = 3) uniform texture2D image2;
layout(set = 0, binding = 4) uniform texture2D image3;
layout(set = 0, binding = 5) uniform texture2D image4;
layout(set = 0, binding = 6) uniform texture2D image5;
layout(set = 0, binding = 7) uniform texture2D image6;
layout(set = 0, binding = 8) uniform texture2D image7;
layout(set = 0, binding = 9) uniform sampler linearClamp;

layout(location = 0) in vec2 inUv;
layout(location = 1) in vec4 inColor;
layout(location = 2) flat in uint inImage;
layout(location = 0) out vec4 outColor;

void main() {
    vec4 texel;
    switch (inImage) {
        case 0u: texel = textureLod(sampler2D(image0, linearClamp), inUv, 0.0); break;
        case 1u: texel = textureLod(sampler2D(image1, linearClamp), inUv, 0.0); break;
        case 2u: texel = textureLod(sampler2D(image2, linearClamp), inUv, 0.0); break;
        case 3u: texel = textureLod(sampler2D(image3, linearClamp), inUv, 0.0); break;
        case 4u: texel = textureLod(sampler2D(image4, linearClamp), inUv, 0.0); break;
        case 5u: texel = textureLod(sampler2D(image5, linearClamp), inUv, 0.0); break;
        case 6u: texel = textureLod(sampler2D(image6, linearClamp), inUv, 0.0); break;
        default: texel = textureLod(sampler2D(image7, linearClamp), inUv, 0.0); break;
    }
    outColor = texel * inColor;
}
