// The screen file: loading it whole into memory, and painting its numbered screens.
#pragma once

#include <cstdint>

namespace qv {

// Loads a screen file; mode 1 keeps the whole file in memory. Returns a handle 0-4 or -1.
int load_screen_file(const char* name, int mode);
// Paints screen `number` (1-based) with its base screens. 0, or -1 for a bad handle.
int show_screen(int handle, int number);
// How many screens the loaded file holds (numbered from 1), or -1 for a bad handle.
int screen_file_count(int handle);

void* alloc_block(uint16_t size);
void free_block(void* block);

// The handle of the program's one screen file, kept from start-up for the whole run.
extern int g_screen_handle;

// Frees every slot, as at the start of a run (the program never unloads; tests do).
void reset_screen_files();

}  // namespace qv
