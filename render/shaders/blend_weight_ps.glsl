// SMAA blending-weight calculation: for every pixel on an edge, find the ends
// of the line it belongs to (orthogonal searches through the search texture,
// diagonal walks), read the crossing edges at both ends and look up the area
// the ideal edge covers in the area texture. Output: (r, g) for the edge on
// the pixel's top side, (b, a) for the edge on its left side.
// Settings: 16 orthogonal steps, 8 diagonal steps, corner rounding 25, SMAA 1x.
#version 450
#pragma shader_stage(fragment)

layout(std140, set = 0, binding = 1) uniform SmaaMetrics {
    vec4 metrics; // 1/width, 1/height, width, height
} sm;
layout(set = 0, binding = 2) uniform texture2D edgesTex;
layout(set = 0, binding = 3) uniform texture2D areaTex;
layout(set = 0, binding = 4) uniform texture2D searchTex;
layout(set = 0, binding = 5) uniform sampler linearClamp;

layout(location = 0) in vec2 inUv;
layout(location = 1) in vec2 inPixel;
layout(location = 2) in vec4 inOffset0;
layout(location = 3) in vec4 inOffset1;
layout(location = 4) in vec4 inOffset2;
layout(location = 0) out vec4 outWeights;

const int maxSearchStepsDiag = 8;
const float cornerRounding = 25.0 / 100.0;
const float areaMaxDistance = 16.0;
const float areaMaxDistanceDiag = 20.0;
const vec2 areaPixelSize = 1.0 / vec2(160.0, 560.0);
const vec2 searchSize = vec2(66.0, 33.0);
const vec2 searchPackedSize = vec2(64.0, 16.0);

#define EDGES sampler2D(edgesTex, linearClamp)
#define EDGES_AT(uv) textureLod(EDGES, uv, 0.0)
#define EDGES_OFF(uv, o) textureLodOffset(EDGES, uv, 0.0, o)

// ---- Diagonal lines ----

// Walks along (dir) while both edges of the pixel are set. Returns (steps taken,
// 1 when the walk was still on the line at its limit, else below 0.9).
vec2 searchDiag1(vec2 uv, vec2 dir, out vec2 e) {
    vec4 coord = vec4(uv, -1.0, 1.0);
    vec3 t = vec3(sm.metrics.xy, 1.0);
    e = vec2(0.0);
    while (coord.z < float(maxSearchStepsDiag - 1) && coord.w > 0.9) {
        coord.xyz = t * vec3(dir, 1.0) + coord.xyz;
        e = EDGES_AT(coord.xy).rg;
        coord.w = dot(e, vec2(0.5));
    }
    return coord.zw;
}

// As searchDiag1, but pairs the top edge with the left edge of the next pixel.
vec2 searchDiag2(vec2 uv, vec2 dir, out vec2 e) {
    vec4 coord = vec4(uv, -1.0, 1.0);
    vec3 t = vec3(sm.metrics.xy, 1.0);
    e = vec2(0.0);
    while (coord.z < float(maxSearchStepsDiag - 1) && coord.w > 0.9) {
        coord.xyz = t * vec3(dir, 1.0) + coord.xyz;
        e.g = EDGES_AT(coord.xy).g;
        e.r = EDGES_OFF(coord.xy, ivec2(1, 0)).r;
        coord.w = dot(e, vec2(0.5));
    }
    return coord.zw;
}

vec2 areaDiag(vec2 dist, vec2 e) {
    vec2 uv = vec2(areaMaxDistanceDiag) * e + dist;
    uv = areaPixelSize * uv + 0.5 * areaPixelSize;
    uv.x += 0.5; // diagonal areas are the right half
    return textureLod(sampler2D(areaTex, linearClamp), uv, 0.0).rg;
}

vec2 calculateDiagWeights(vec2 uv, vec2 e) {
    vec2 weights = vec2(0.0);
    vec4 d;
    vec2 end;

    // 1. Diagonal "/": down-left and up-right.
    if (e.r > 0.0) {
        d.xz = searchDiag1(uv, vec2(-1.0, 1.0), end);
        d.x += float(end.y > 0.9);
    } else {
        d.xz = vec2(0.0);
    }
    d.yw = searchDiag1(uv, vec2(1.0, -1.0), end);
    if (d.x + d.y > 2.0) {
        vec4 coords = vec4(-d.x, d.x, d.y, -d.y) * sm.metrics.xyxy + uv.xyxy;
        vec4 c;
        c.x = EDGES_OFF(coords.xy, ivec2(-1, 0)).g;
        c.y = EDGES_OFF(coords.xy, ivec2(0, 0)).r;
        c.z = EDGES_OFF(coords.zw, ivec2(1, 0)).g;
        c.w = EDGES_OFF(coords.zw, ivec2(1, -1)).r;
        vec2 cc = vec2(2.0) * c.xz + c.yw;
        // No crossing edge where the end of the line was not reached.
        if (d.z >= 0.9) cc.x = 0.0;
        if (d.w >= 0.9) cc.y = 0.0;
        weights += areaDiag(d.xy, cc);
    }

    // 2. Diagonal "\": up-left and down-right.
    d.xz = searchDiag2(uv, vec2(-1.0, -1.0), end);
    if (EDGES_OFF(uv, ivec2(1, 0)).r > 0.0) {
        d.yw = searchDiag2(uv, vec2(1.0, 1.0), end);
        d.y += float(end.y > 0.9);
    } else {
        d.yw = vec2(0.0);
    }
    if (d.x + d.y > 2.0) {
        vec4 coords = vec4(-d.x, -d.x, d.y, d.y) * sm.metrics.xyxy + uv.xyxy;
        vec4 c;
        c.x = EDGES_OFF(coords.xy, ivec2(-1, 0)).g;
        c.y = EDGES_OFF(coords.xy, ivec2(0, -1)).r;
        c.zw = EDGES_OFF(coords.zw, ivec2(1, 0)).gr;
        vec2 cc = vec2(2.0) * c.xz + c.yw;
        if (d.z >= 0.9) cc.x = 0.0;
        if (d.w >= 0.9) cc.y = 0.0;
        weights += areaDiag(d.xy, cc).gr;
    }
    return weights;
}

// ---- Orthogonal lines ----

// How many pixels of the last two-pixel read still belong to the line (0..2),
// from the vertically flipped, cropped 66 x 33 search table.
float searchLength(vec2 e, float offset) {
    vec2 scale = searchSize * vec2(0.5, -1.0);
    vec2 bias = searchSize * vec2(offset, 1.0);
    scale += vec2(-1.0, 1.0);
    bias += vec2(0.5, -0.5);
    scale /= searchPackedSize;
    bias /= searchPackedSize;
    return textureLod(sampler2D(searchTex, linearClamp), scale * e + bias, 0.0).r;
}

// Each read covers two pixels; a line goes on while both carry the edge
// (g above 0.8281) and no crossing edge breaks it (r == 0).
float searchXLeft(vec2 uv, float end) {
    vec2 e = vec2(0.0, 1.0);
    while (uv.x > end && e.g > 0.8281 && e.r == 0.0) {
        e = EDGES_AT(uv).rg;
        uv = -vec2(2.0, 0.0) * sm.metrics.xy + uv;
    }
    float offset = -(255.0 / 127.0) * searchLength(e, 0.0) + 3.25;
    return sm.metrics.x * offset + uv.x;
}

float searchXRight(vec2 uv, float end) {
    vec2 e = vec2(0.0, 1.0);
    while (uv.x < end && e.g > 0.8281 && e.r == 0.0) {
        e = EDGES_AT(uv).rg;
        uv = vec2(2.0, 0.0) * sm.metrics.xy + uv;
    }
    float offset = -(255.0 / 127.0) * searchLength(e, 0.5) + 3.25;
    return -sm.metrics.x * offset + uv.x;
}

float searchYUp(vec2 uv, float end) {
    vec2 e = vec2(1.0, 0.0);
    while (uv.y > end && e.r > 0.8281 && e.g == 0.0) {
        e = EDGES_AT(uv).rg;
        uv = -vec2(0.0, 2.0) * sm.metrics.xy + uv;
    }
    float offset = -(255.0 / 127.0) * searchLength(e.gr, 0.0) + 3.25;
    return sm.metrics.y * offset + uv.y;
}

float searchYDown(vec2 uv, float end) {
    vec2 e = vec2(1.0, 0.0);
    while (uv.y < end && e.r > 0.8281 && e.g == 0.0) {
        e = EDGES_AT(uv).rg;
        uv = vec2(0.0, 2.0) * sm.metrics.xy + uv;
    }
    float offset = -(255.0 / 127.0) * searchLength(e.gr, 0.5) + 3.25;
    return -sm.metrics.y * offset + uv.y;
}

// Area under the ideal edge for a line with these end distances (square roots)
// and crossing edges; rounding the codes absorbs filtering error.
vec2 area(vec2 sqrtDist, float e1, float e2) {
    vec2 uv = vec2(areaMaxDistance) * round(4.0 * vec2(e1, e2)) + sqrtDist;
    uv = areaPixelSize * uv + 0.5 * areaPixelSize;
    return textureLod(sampler2D(areaTex, linearClamp), uv, 0.0).rg;
}

vec2 cornerRoundingShares(vec2 d) {
    vec2 leftRight = step(d.xy, d.yx);
    return (1.0 - cornerRounding) * leftRight / (leftRight.x + leftRight.y);
}

void detectHorizontalCornerPattern(inout vec2 weights, vec4 coords, vec2 d) {
    vec2 rounding = cornerRoundingShares(d);
    vec2 factor = vec2(1.0);
    factor.x -= rounding.x * EDGES_OFF(coords.xy, ivec2(0, 1)).r;
    factor.x -= rounding.y * EDGES_OFF(coords.zw, ivec2(1, 1)).r;
    factor.y -= rounding.x * EDGES_OFF(coords.xy, ivec2(0, -2)).r;
    factor.y -= rounding.y * EDGES_OFF(coords.zw, ivec2(1, -2)).r;
    weights *= clamp(factor, 0.0, 1.0);
}

void detectVerticalCornerPattern(inout vec2 weights, vec4 coords, vec2 d) {
    vec2 rounding = cornerRoundingShares(d);
    vec2 factor = vec2(1.0);
    factor.x -= rounding.x * EDGES_OFF(coords.xy, ivec2(1, 0)).g;
    factor.x -= rounding.y * EDGES_OFF(coords.zw, ivec2(1, 1)).g;
    factor.y -= rounding.x * EDGES_OFF(coords.xy, ivec2(-2, 0)).g;
    factor.y -= rounding.y * EDGES_OFF(coords.zw, ivec2(-2, 1)).g;
    weights *= clamp(factor, 0.0, 1.0);
}

vec2 horizontalWeights(vec2 uv) {
    // 1. Ends of the line and the crossing edges a quarter pixel above the row.
    vec3 coords;
    coords.x = searchXLeft(inOffset0.xy, inOffset2.x);
    coords.y = inOffset1.y;
    float e1 = EDGES_AT(coords.xy).r;
    coords.z = searchXRight(inOffset0.zw, inOffset2.y);
    vec2 d = abs(round(sm.metrics.zz * coords.xz - inPixel.xx));
    float e2 = EDGES_OFF(coords.zy, ivec2(1, 0)).r;

    // 2. Area, then corner rounding.
    vec2 weights = area(sqrt(d), e1, e2);
    coords.y = uv.y;
    detectHorizontalCornerPattern(weights, coords.xyzy, d);
    return weights;
}

vec2 verticalWeights(vec2 uv) {
    vec3 coords;
    coords.y = searchYUp(inOffset1.xy, inOffset2.z);
    coords.x = inOffset0.x;
    float e1 = EDGES_AT(coords.xy).g;
    coords.z = searchYDown(inOffset1.zw, inOffset2.w);
    vec2 d = abs(round(sm.metrics.ww * coords.yz - inPixel.yy));
    float e2 = EDGES_OFF(coords.xz, ivec2(0, 1)).g;

    vec2 weights = area(sqrt(d), e1, e2);
    coords.x = uv.x;
    detectVerticalCornerPattern(weights, coords.xyxz, d);
    return weights;
}

void main() {
    vec4 weights = vec4(0.0);
    vec2 e = EDGES_AT(inUv).rg;

    if (e.g > 0.0) { // edge on the top side
        weights.rg = calculateDiagWeights(inUv, e);
        if (weights.r == -weights.g) {
            weights.rg = horizontalWeights(inUv);
        } else {
            e.r = 0.0; // a diagonal line takes the pixel: no vertical work
        }
    }
    if (e.r > 0.0) { // edge on the left side
        weights.ba = verticalWeights(inUv);
    }
    outWeights = weights;
}
