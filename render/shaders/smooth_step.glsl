// Hermite step also defined for a > b (a falling edge), unlike the built-in.
// Included, not compiled on its own.
float smoothStep(float a, float b, float x) {
    float t = clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}
