// Recycles the JSON tree's fixed-size heap blocks so that building and freeing a message
// does not pay a full allocation for every node.
#pragma once

#include <cstddef>

// The block sizes that are recycled; every other size goes straight to the shared allocator.
enum JsonBlockClass {
    JSON_BLOCK_NODE,   // one JsonValue
    JSON_BLOCK_SLOTS,  // the first slot array of a container
    JSON_BLOCK_MEMBER, // a JsonMember with a short name in the same block
    JSON_BLOCK_STRING, // a JSON_STRING node with a short text in the same block
    JSON_BLOCK_OUTPUT, // the first block of a JsonOutput
    JSON_BLOCK_CLASSES,
};

size_t json_block_size(JsonBlockClass blockClass);
// A zero-filled block of the class's size, from the shared allocator or recycled.
void *json_block_alloc(JsonBlockClass blockClass);
// The same without the zero fill of a recycled block: for callers that set every byte they
// read (a recycled output block is 256 bytes of which the writer reads none).
void *json_block_alloc_unfilled(JsonBlockClass blockClass);
// Takes back a block of exactly the class's size (absent does nothing).
void json_block_free(JsonBlockClass blockClass, void *block);
