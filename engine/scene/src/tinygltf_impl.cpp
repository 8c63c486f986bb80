// tinygltf's implementation, compiled here once. Built without its image codecs
// (the engine decodes images itself) and without file access (a model is one
// self-contained file: references to other files fail to load).
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
