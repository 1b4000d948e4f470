/* The three ggml libraries of the whisper.cpp stand-in: empty but for the dependency chain of the
 * real files (ggml needs ggml-cpu and ggml-base; ggml-cpu needs ggml-base). */
#define EXPORT __attribute__((visibility("default")))

#if defined(STAND_IN_GGML_BASE)
EXPORT int ggml_stand_in_base(void) { return 1; }
#elif defined(STAND_IN_GGML_CPU)
extern int ggml_stand_in_base(void);
EXPORT int ggml_stand_in_cpu(void) { return ggml_stand_in_base() + 1; }
#else
extern int ggml_stand_in_base(void);
extern int ggml_stand_in_cpu(void);
EXPORT int ggml_stand_in_marker(void) { return ggml_stand_in_base() + ggml_stand_in_cpu(); }
#endif
