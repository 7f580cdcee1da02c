// The constant block every page program shares with the page vertex program:
// [0] scale, pan; [1] extent, viewport; [2] uv transform; [3] F, m, z, w;
// [4] tint; [5..40] the nine bone matrices. Included, not compiled on its own.
// An image of another shape than its page is fitted inside it by the uv
// transform; where the coordinates leave 0..1 the page is bare paper.
layout(std140, set = 0, binding = 1) uniform PageConstants {
    vec4 r[41];
} pc;

// The margin keeps a page's own edge, where interpolation lands a hair outside
// 0..1, on its image: half a texel of the largest page texture.
bool onPaper(vec2 uv) {
    const float margin = 1.0 / 8192.0;
    return any(lessThan(uv, vec2(-margin))) || any(greaterThan(uv, vec2(1.0 + margin)));
}

// The bare paper: the page's tint, or nothing on a second layer, whose paper
// is the first layer's.
vec4 paperColour() {
#ifdef TRANSPARENT
    return vec4(0.0);
#else
    return pc.r[4];
#endif
}
