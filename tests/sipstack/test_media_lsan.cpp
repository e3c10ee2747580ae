// Leak checking in the sanitizer build: the sound libraries (ALSA without a server) load plugins
// whose initialisers keep allocations for the life of the process; they are reported once the
// plugin is unloaded. Full stacks are needed to see that they come from a library initialiser.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
