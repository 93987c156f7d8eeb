// fontconfig keeps parts of its parsed configuration unreachable for the
// life of the process; that is no leak of ours, so the leak checker of the
// sanitizer build is told to ignore it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
