// Linked into every test program of a sanitizer build. The leak checker's
// walk over the threads at exit crashes ("Tracer caught signal 11") on the
// dynamic TLS blocks of libraries loaded at run time (the embedded Firebird
// engine's, the COM layer's thread-local error information) when the runtime
// tracks them through __tls_get_addr; without that interception it reads the
// blocks as ordinary memory and leak checking stays whole.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
