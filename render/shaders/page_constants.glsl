// The constant block every page program shares with the page vertex program:
// [0] scale, pan; [1] extent, viewport; [2] uv transform; [3] F, m, z, w;
// [4] tint; [5..40] the nine bone matrices. Included, not compiled on its own.
layout(std140, set = 0, binding = 1) uniform PageConstants {
    vec4 r[41];
} pc;
