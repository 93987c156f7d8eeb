// fontconfig keeps parts of its parsed configuration unreachable for the
// life of the process; that is no leak of ours, so the leak checker of the
// sanitizer build is told to ignore it.
//
// The window tests load the Vulkan and GL drivers, which keep allocations
// and are unloaded before the leak check runs, so their stacks cannot even
// be named in a suppression. The leak check is therefore off for this
// executable, which holds the window tests; the other test executables keep it.

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
