#version 450
// Draws nothing: for casters seen only by their shadow.
void main() { discard; }
