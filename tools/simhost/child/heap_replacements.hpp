// What the replacements of a module's heap imports share with those of the platform's own heap
// functions (linux/heap_imports.cpp, windows/heap_imports.cpp): the heap they serve, the C
// runtime's replacements those build on, and each platform's table of its own.
#pragma once

#include "tools/simhost/child/module_heap.hpp"

#include <cstddef>
#include <span>

namespace simhost::heap_replacements {

// The heap every replacement serves; set once, before the module's imports point here.
extern module_heap* heap;

void* r_malloc(std::size_t n);
void* r_realloc(void* p, std::size_t n);
char* r_strdup(const char* s);

// One of the platform's own imports: the name the module imports it by, its replacement, and
// where what the module's slot held before is kept.
struct platform_import {
    const char* name;
    void* replacement;
    void** original;
};

// The platform's own imports, patched after those every platform has.
std::span<const platform_import> platform_imports();

} // namespace simhost::heap_replacements
